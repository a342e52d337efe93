/*
 * Turns the text of arguments and value files into checked settings, refusing what does not fit.
 * read_settings() walks the table and hands each file's text, or its default, to that entry's keep
 * function, which checks it and writes its own field. The number and address parsers underneath
 * report bad input as -1 or ""; their callers turn that into a refusal that quotes the text. The
 * port and address arguments go through the same parsers, so both sources follow the same rules.
 */
#include "settings.h"

#include "string_helpers.h"
#include "system.h"
#include "trusted.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace launcher {
namespace {

using process::refuse;

bool all_digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Value of a decimal number, or -1 when above `max` (leading zeros allowed).
long bounded_value(const std::string& digits, long max)
{
    // Takes digits only: callers test all_digits() first, since any other character would be added
    // in as a wrong amount.
    long value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        // Tested after each digit, so the value never passes max * 10 + 9 (655359 for a port) and
        // no length of input can overflow a long.
        if (value > max)
            return -1;
    }
    return value;
}

// The port in `text`, or -1 unless it is a number from 1 to 65535.
int port_number(const std::string& text)
{
    const long value = all_digits(text) ? bounded_value(text, 65535) : -1;
    // Zero passes the upper bound and is turned away here; "0080" gives 80.
    return value < 1 ? -1 : static_cast<int>(value);
}

// The IPv4 address in `text` in plain decimal form, or "".
std::string ipv4_address(const std::string& text)
{
    std::string decimal;
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        // The last group takes all the rest, so in "1.2.3.4.5" it is "4.5", which is not all
        // digits, and the address fails. With a dot missing the group is empty and fails too,
        // before `end + 1` could wrap around.
        const std::size_t end = i < 3 ? text.find('.', start) : text.size();
        const std::string group = end == std::string::npos ? "" : text.substr(start, end - start);
        const long value = all_digits(group) ? bounded_value(group, 255) : -1;
        if (value < 0)
            return "";
        decimal += (i > 0 ? "." : "") + std::to_string(value);
        start = end + 1;
    }
    return decimal;
}

bool is_name(const std::string& text, const char* allowed)
{
    // A leading '-' is refused even where '-' is allowed, as a program could take such a word for
    // an option.
    return !text.empty() && text[0] != '-' && text.find_first_not_of(allowed) == std::string::npos;
}

// A value file beside the executable; "" when it is missing or blank.
std::string value_file(const std::string& dir, const std::string& name)
{
    // A file that cannot be opened leaves the text empty, so it counts as missing and the default
    // applies.
    std::ifstream in(std::filesystem::u8path(dir + "/" + name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return trimmed(text.str());
}

void keep_user(const std::string& value, const std::string&, Settings& into)
{
    if (!is_name(value, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"))
        refuse(Reason::value_file_invalid, {"ssh_user", value}, ", which is not a user name");
    into.user = value;
}

void keep_web_host(const std::string& value, const std::string&, Settings& into)
{
    const bool numeric = value.find_first_not_of("0123456789.") == std::string::npos;
    if (numeric) {
        into.web_host = ipv4_address(value);
        if (into.web_host.empty())
            refuse(Reason::value_file_invalid, {"web_host", value}, ", which is not an IPv4 address like 192.168.0.10");
    } else if (is_name(value, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-")) {
        into.web_host = value;
    } else {
        refuse(Reason::value_file_invalid, {"web_host", value}, ", which is not a host name or IPv4 address");
    }
}

void keep_web_port(const std::string& value, const std::string&, Settings& into)
{
    into.web_port = port_number(value);
    if (into.web_port < 0)
        refuse(Reason::value_file_invalid, {"web_port", value}, ", which is not a port number from 1 to 65535");
}

// "~/keys" becomes the home folder plus "/keys", but "~bob/keys" is not expanded and counts as
// relative to `dir`. The empty case comes first, so `value[0]` is a real character further down. A
// leading '/' is tested by itself because Windows does not call a path without a drive absolute.
void keep_known_hosts(const std::string& value, const std::string& dir, Settings& into)
{
    // Expanded here rather than by ssh, so that the file checked before ssh
    // starts is the file ssh uses.
    if (value.empty())
        into.known_hosts = process::data_dir() + "/known_hosts";
    else if (value == "~" || value.rfind("~/", 0) == 0 || value.rfind("~\\", 0) == 0)
        into.known_hosts = process::home_dir() + value.substr(1);
    else
        into.known_hosts = std::filesystem::u8path(value).is_absolute() || value[0] == '/' ? value : dir + "/" + value;
#ifdef _WIN32
    // ssh for Windows takes forward slashes, and older ones would keep the
    // backslashes that config_word() doubles.
    std::replace(into.known_hosts.begin(), into.known_hosts.end(), '\\', '/');
#endif
}

}  // namespace

// clang-format off
const ValueFile value_files[] = {
    {"ssh_user", "root", "user to log in as", keep_user},
    {"web_host", "127.0.0.1", "host the device forwards to (IPv4 or name); by default the device itself", keep_web_host},
    {"web_port", "80", "port of the web page on the device side", keep_web_port},
    {"known_hosts", "", "known_hosts file to use instead of the tool's own (see Host keys); a relative path is taken "
                        "from `sshclient/`, `~/` is your home folder; `${` is refused (ssh would read it as an "
                        "environment variable)", keep_known_hosts},
};
// clang-format on
const std::size_t value_file_count = sizeof value_files / sizeof value_files[0];

int parse_port(const std::string& text)
{
    const int port = port_number(text);
    if (port < 0)
        refuse(Reason::port_invalid, {text});
    return port;
}

std::string parse_address(const std::string& text)
{
    const std::string address = ipv4_address(text);
    if (address.empty())
        refuse(Reason::address_invalid, {text});
    return address;
}

std::string executable_dir()
{
    return std::filesystem::u8path(process::executable_path()).parent_path().u8string();
}

Settings read_settings(const std::string& dir)
{
    Settings settings;
    for (const ValueFile& file : value_files) {
        const std::string value = value_file(dir, file.name);
        // Defaults pass through the same check as a file's own text, so a new default must satisfy
        // its keep function. The empty one of known_hosts is what selects the file in the data
        // folder.
        file.keep(value.empty() ? file.default_value : value, dir, settings);
    }
    return settings;
}

}  // namespace launcher
