// Keeping a connection string's secrets out of messages. Portable: every build has it, also one
// without ODBC, because any message about a database may need it.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/sql_connection.h"

namespace os {
namespace {

constexpr std::wstring_view kMask = L"***";
// A password this short would mask ordinary words of a message; the keyword rule still hides it
// wherever it stands as "PWD=...".
constexpr std::size_t kShortestMaskedValue = 4;

wchar_t LowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool StartsWithKeyword(std::wstring_view text, std::size_t at, std::wstring_view keyword) {
    if (text.size() - at < keyword.size()) return false;
    for (std::size_t i = 0; i < keyword.size(); ++i)
        if (LowerAscii(text[at + i]) != keyword[i]) return false;
    return true;
}

bool IsKeywordChar(wchar_t c) {
    c = LowerAscii(c);
    return (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_';
}

// Where the value that starts at `at` ends: at the next ';' or the end, or for "{...}" after the
// closing brace ("}}" stands for one brace inside).
std::size_t ValueEnd(std::wstring_view text, std::size_t at) {
    if (at < text.size() && text[at] == L'{') {
        for (std::size_t i = at + 1; i < text.size(); ++i) {
            if (text[i] != L'}') continue;
            if (i + 1 < text.size() && text[i + 1] == L'}') {
                ++i;
                continue;
            }
            return i + 1;
        }
        return text.size();
    }
    const std::size_t semicolon = text.find(L';', at);
    return semicolon == std::wstring_view::npos ? text.size() : semicolon;
}

// Calls `onValue(begin, end)` for the value of every password keyword in the text.
template <typename OnValue>
void ForEachPasswordValue(std::wstring_view text, OnValue onValue) {
    static constexpr std::wstring_view kKeywords[] = {L"password", L"pwd"};
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (at > 0 && IsKeywordChar(text[at - 1])) continue;
        for (const std::wstring_view keyword : kKeywords) {
            if (!StartsWithKeyword(text, at, keyword)) continue;
            std::size_t equals = at + keyword.size();
            while (equals < text.size() && text[equals] == L' ') ++equals;
            if (equals >= text.size() || text[equals] != L'=') continue;
            std::size_t value = equals + 1;
            while (value < text.size() && text[value] == L' ') ++value;
            onValue(value, ValueEnd(text, value));
            break;
        }
    }
}

void ReplaceAll(std::wstring& text, std::wstring_view what) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + kMask.size()))
        text.replace(at, what.size(), kMask);
}

}  // namespace

std::wstring ScrubConnectionText(std::wstring text, const std::wstring& connectionString) {
    ReplaceAll(text, connectionString);

    ForEachPasswordValue(connectionString, [&](std::size_t begin, std::size_t end) {
        const std::wstring_view value = std::wstring_view(connectionString).substr(begin, end - begin);
        if (value.size() >= 2 && value.front() == L'{' && value.back() == L'}') {
            // As written between the braces, and as the driver reads it ("}}" is one brace).
            const std::wstring_view quoted = value.substr(1, value.size() - 2);
            std::wstring plain;
            for (std::size_t i = 0; i < quoted.size(); ++i) {
                plain += quoted[i];
                if (quoted[i] == L'}' && i + 1 < quoted.size() && quoted[i + 1] == L'}') ++i;
            }
            if (quoted.size() >= kShortestMaskedValue) ReplaceAll(text, quoted);
            if (plain.size() >= kShortestMaskedValue) ReplaceAll(text, plain);
        } else if (value.size() >= kShortestMaskedValue) {
            ReplaceAll(text, value);
        }
    });

    // Back to front, so that the positions found stay valid while values are replaced.
    std::vector<std::pair<std::size_t, std::size_t>> values;
    ForEachPasswordValue(text, [&](std::size_t begin, std::size_t end) { values.emplace_back(begin, end); });
    for (auto it = values.rbegin(); it != values.rend(); ++it) text.replace(it->first, it->second - it->first, kMask);
    return text;
}

}  // namespace os
