/*
 * Builds the text of a reason from its table entry, filling the {name} marks of both halves from
 * one shared run of values.
 */
#include "reasons.h"

#include <cctype>

namespace launcher {

std::size_t placeholder_at(const std::string& text, std::size_t at)
{
    if (text[at] != '{')
        return 0;
    std::size_t end = at + 1;
    while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == ' ' ||
                                 text[end] == '_' || text[end] == '\''))
        ++end;
    // "{host}" gives 6, while "{}", "{Host}" and a brace left open give 0 and stay plain text.
    return end > at + 1 && end < text.size() && text[end] == '}' ? end + 1 - at : 0;
}

ReasonText reason(Reason r, std::initializer_list<std::string> values, const std::string& detail)
{
    const ReasonWords& words = words_of(r);
    auto value = values.begin();
    const auto filled = [&](const std::string& text) {
        std::string out;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t length = placeholder_at(text, at);
            // Once the values run out, later marks are copied as they stand.
            if (length > 0 && value != values.end()) {
                out += *value++;
                at += length;
            } else {
                out += text[at++];
            }
        }
        return out;
    };
    // Filled in its own statement: `+` may evaluate its operands in either order, and the next
    // step must take the values after these.
    const std::string opening = filled(words.opening);
    return ReasonText(opening + detail + "; " + filled(words.next_step));
}

}  // namespace launcher
