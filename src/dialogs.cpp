// Placeholder: the step runner is being written.
#include "dialogs.h"

#include <QWidget>

Test::Test(const QString&, std::vector<Step> s) : steps(std::move(s)) {}
Test::~Test() = default;
void Test::dispatch_start() {}
void Test::start() {}
void Test::register_click(int) {}
void Test::destroy() {}
namespace detail {
void keep_alive_while_open(const std::shared_ptr<Test>&) {}
}
TunnelDialog::TunnelDialog(const QString& i, const QString& p, const QString& w)
    : ip_address(i), port(p), password(w) {}
bool TunnelDialog::contactable_test() { return false; }
bool TunnelDialog::ssh_open_tunnel_test() { return false; }
