#include "update/NestingDepth.h"

#include <cstring>
#include <utility>

namespace update
{
namespace
{
constexpr auto npos = std::string::npos;

bool startsWith(const std::string& text, size_t at, const char* prefix)
{
    return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// Index just past the first `terminator` from `from` on; npos when there is none.
size_t pastTerminator(const std::string& text, size_t from, const char* terminator)
{
    const size_t found = text.find(terminator, from);
    return found == npos ? npos : found + std::strlen(terminator);
}

// Index just past the comment, CDATA section or processing instruction that starts at `at`;
// `at` itself when none starts there, npos when it never ends.
size_t pastOpaqueMarkup(const std::string& text, size_t at)
{
    static const std::pair<const char*, const char*> openingAndClosing[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    for (const auto& [opening, closing] : openingAndClosing)
        if (startsWith(text, at, opening))
            return pastTerminator(text, at + std::strlen(opening), closing);
    return at;
}

// Index just past the first '>' outside quotes, comments and processing instructions from
// `at` on: the end of the tag or declaration starting there; npos when it never closes.
// (A document type declaration with an internal subset ends early, at its first inner
// declaration: what follows is made of declarations, comments and processing instructions,
// which change no depth wherever they are counted.)
size_t pastTagOrDeclaration(const std::string& text, size_t at)
{
    for (size_t i = at + 1; i < text.size();)
    {
        if (const size_t past = pastOpaqueMarkup(text, i); past != i)
        {
            i = past;
            continue;
        }
        const char c = text[i];
        if (c == '"' || c == '\'')
        {
            const char quote[] = {c, '\0'};
            i = pastTerminator(text, i + 1, quote);
            continue;
        }
        if (c == '>')
            return i + 1;
        ++i;
    }
    return npos;
}

// +1 for a start tag, -1 for an end tag, 0 for an empty-element tag or a declaration.
int depthChange(const std::string& text, size_t at, size_t past)
{
    if (text[at + 1] == '/')
        return -1;
    return text[at + 1] == '!' || text[past - 2] == '/' ? 0 : 1;
}
} // namespace

bool nestsDeeperThan(const std::string& text, int limit)
{
    int depth = 0;
    for (size_t at = text.find('<'); at != npos;)
    {
        size_t past = pastOpaqueMarkup(text, at);
        if (past == at)
        {
            past = pastTagOrDeclaration(text, at);
            if (past != npos)
                depth += depthChange(text, at, past);
            if (depth > limit)
                return true;
        }
        // Markup that never closes ends the count: the parser refuses it anyway.
        if (past == npos)
            return false;
        at = text.find('<', past);
    }
    return false;
}
} // namespace update
