// The launcher's reasons for a failure, each from its entry in the one
// table, reasons.inc: its opening words, then what the case adds, then "; "
// and the technician's next step. No reason is made any other way.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

namespace launcher {

enum class Reason {
#define REASON(key, opening, next_step, section) key,
#include "reasons.inc"
#undef REASON
};

struct ReasonWords {
    const char* key;
    const char* opening;    // with {name} where a value goes
    const char* next_step;  // likewise
    const char* section;    // where docs/troubleshooting.md explains it
};

inline constexpr ReasonWords reason_table[] = {
#define REASON(key, opening, next_step, section) {#key, opening, next_step, section},
#include "reasons.inc"
#undef REASON
};

inline constexpr const ReasonWords& words_of(Reason r)
{
    return reason_table[static_cast<std::size_t>(r)];
}

// A reason as the technician reads it; only reason() makes one.
class ReasonText {
public:
    const std::string& text() const { return text_; }

private:
    friend ReasonText reason(Reason r, std::initializer_list<std::string> values, const std::string& detail);
    explicit ReasonText(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// The reason `r`: its opening words, `detail`, "; " and its next step, with
// `values` in place of their {name}s in the order they stand.
ReasonText reason(Reason r, std::initializer_list<std::string> values = {}, const std::string& detail = {});

// What ends the launcher with a reason.
struct Refusal : std::runtime_error {
    explicit Refusal(const ReasonText& reason) : std::runtime_error(reason.text()) {}
};

// Where `text` has a {name} at `at`, its length; else 0.
std::size_t placeholder_at(const std::string& text, std::size_t at);

}  // namespace launcher
