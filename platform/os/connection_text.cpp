// Keeping a connection string's secrets out of messages. Portable: every build has it, also one
// without ODBC, because any message about a database may need it.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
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

// Calls `onValue(begin, end)` for the value of every keyword of `keywords` in the text.
template <typename OnValue>
void ForEachValue(std::wstring_view text, std::initializer_list<std::wstring_view> keywords, OnValue onValue) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (at > 0 && IsKeywordChar(text[at - 1])) continue;
        for (const std::wstring_view keyword : keywords) {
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

template <typename OnValue>
void ForEachPasswordValue(std::wstring_view text, OnValue onValue) {
    ForEachValue(text, {L"password", L"pwd"}, onValue);
}

// A value as written and as the driver reads it: "{a}}b}" is "a}b".
void AddBracedValue(std::wstring_view value, std::vector<std::wstring>& secrets) {
    if (value.size() < 2 || value.front() != L'{' || value.back() != L'}') {
        secrets.emplace_back(value);
        return;
    }
    const std::wstring_view quoted = value.substr(1, value.size() - 2);
    std::wstring plain;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        plain += quoted[i];
        if (quoted[i] == L'}' && i + 1 < quoted.size() && quoted[i + 1] == L'}') ++i;
    }
    secrets.emplace_back(quoted);
    secrets.push_back(std::move(plain));
}

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\f' || c == L'\v'; }

// The secrets in the options the PostgreSQL driver hands to its client library ("pqopt=", in the
// client library's own form: `key=value` pairs apart by blanks, a value in single quotes with
// backslash escapes). The values of its password keywords are secrets; so is every word that is
// no `key=value` pair, since it is most likely a piece of a password with a blank that was not
// quoted ("password=part1 part2").
void AddClientOptionSecrets(const std::wstring& options, std::vector<std::wstring>& secrets) {
    std::size_t i = 0;
    while (i < options.size()) {
        while (i < options.size() && IsSpace(options[i])) ++i;
        const std::size_t keyBegin = i;
        while (i < options.size() && !IsSpace(options[i]) && options[i] != L'=') ++i;
        std::wstring key = options.substr(keyBegin, i - keyBegin);
        std::size_t equals = i;
        while (equals < options.size() && IsSpace(options[equals])) ++equals;
        if (equals >= options.size() || options[equals] != L'=') {
            if (!key.empty()) secrets.push_back(std::move(key));
            continue;
        }
        i = equals + 1;
        while (i < options.size() && IsSpace(options[i])) ++i;
        const std::size_t valueBegin = i;
        std::wstring value;
        const bool quoted = i < options.size() && options[i] == L'\'';
        if (quoted) ++i;
        while (i < options.size()) {
            const wchar_t c = options[i];
            if (quoted ? c == L'\'' : IsSpace(c)) break;
            if (c == L'\\' && i + 1 < options.size()) ++i;
            value += options[i++];
        }
        if (quoted && i < options.size()) ++i;
        for (wchar_t& c : key) c = LowerAscii(c);
        if (key == L"password" || key == L"sslpassword") {
            secrets.emplace_back(options.substr(valueBegin, i - valueBegin));
            secrets.push_back(std::move(value));
        }
    }
}

// Every secret the connection string holds, each as written and as read, longest first.
std::vector<std::wstring> ConnectionSecrets(const std::wstring& connectionString) {
    std::vector<std::wstring> secrets;
    ForEachPasswordValue(connectionString, [&](std::size_t begin, std::size_t end) {
        AddBracedValue(std::wstring_view(connectionString).substr(begin, end - begin), secrets);
    });
    ForEachValue(connectionString, {L"pqopt"}, [&](std::size_t begin, std::size_t end) {
        std::vector<std::wstring> forms;
        AddBracedValue(std::wstring_view(connectionString).substr(begin, end - begin), forms);
        AddClientOptionSecrets(forms.back(), secrets);
    });
    // A value's words one by one too: a message may quote a piece of it.
    const std::size_t whole = secrets.size();
    for (std::size_t s = 0; s < whole; ++s) {
        const std::wstring secret = secrets[s];
        std::size_t i = 0;
        while (i < secret.size()) {
            while (i < secret.size() && IsSpace(secret[i])) ++i;
            const std::size_t begin = i;
            while (i < secret.size() && !IsSpace(secret[i])) ++i;
            if (i > begin && i - begin < secret.size()) secrets.push_back(secret.substr(begin, i - begin));
        }
    }
    std::sort(secrets.begin(), secrets.end(),
              [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    return secrets;
}

void ReplaceAll(std::wstring& text, std::wstring_view what) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + kMask.size()))
        text.replace(at, what.size(), kMask);
}

}  // namespace

std::wstring ScrubConnectionText(std::wstring text, const std::wstring& connectionString) {
    ReplaceAll(text, connectionString);
    for (const std::wstring& secret : ConnectionSecrets(connectionString))
        if (secret.size() >= kShortestMaskedValue) ReplaceAll(text, secret);

    // Back to front, so that the positions found stay valid while values are replaced.
    std::vector<std::pair<std::size_t, std::size_t>> values;
    ForEachPasswordValue(text, [&](std::size_t begin, std::size_t end) { values.emplace_back(begin, end); });
    for (auto it = values.rbegin(); it != values.rend(); ++it) text.replace(it->first, it->second - it->first, kMask);
    return text;
}

}  // namespace os
