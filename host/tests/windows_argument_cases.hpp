// Arguments that a child on Windows must read back unchanged, with the form
// they take on its command line. The core tests check the form everywhere;
// the Windows tests hand each one to a real child process.
#pragma once

namespace velnor::test {

struct ArgumentCase {
    const char* name;
    const char* arg;
    const char* quoted;
};

inline constexpr ArgumentCase argument_cases[] = {
    {"plain address", "https://velnor.example/a?b=c", "https://velnor.example/a?b=c"},
    {"empty", "", R"("")"},
    {"space", "https://velnor.example/a b", R"("https://velnor.example/a b")"},
    {"tab and new line", "a\tb\nc", "\"a\tb\nc\""},
    {"quote", R"(say "hi")", R"("say \"hi\"")"},
    {"lone quote", R"(")", R"("\"")"},
    {"backslashes alone stay", R"(C:\dir\x)", R"(C:\dir\x)"},
    {"backslash before a quote", R"(a\"b)", R"("a\\\"b")"},
    {"two backslashes before a quote", R"(a\\"b)", R"("a\\\\\"b")"},
    {"trailing backslash in quotes", R"(C:\my dir\)", R"("C:\my dir\\")"},
    {"backslashes inside quotes stay", R"(a b\c\\d)", R"("a b\c\\d")"},
    {"command interpreter characters", "https://x.example/?a=1&b=2|3^4<5>6", R"("https://x.example/?a=1&b=2|3^4<5>6")"},
    {"option-like", "-x", "-x"},
    {"UNC path", R"(\\server\share\a.pdf)", R"(\\server\share\a.pdf)"},
    {"non-ASCII with space", "mailto:zoë@exämple.org?subject=Ça va", "\"mailto:zoë@exämple.org?subject=Ça va\""},
    {"non-ASCII file name", "C:\\Docs\\文書 ✓.pdf", "\"C:\\Docs\\文書 ✓.pdf\""},
};

} // namespace velnor::test
