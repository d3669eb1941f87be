// The Windows clipboard for the Wine guest's window checks. A Windows message box copies its
// text on Ctrl+C, and a line edit its selection, into the Windows clipboard, which in the guest
// never reaches the X one; a program of the same Wine session reads it.
//   kelvane-clipboard-text           its text, UTF-8, on standard output; exit 1 when it has none
//   kelvane-clipboard-text --empty   empties it, so that a copy that did not happen shows
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// Another program may hold the clipboard for a moment (the one that just copied into it).
constexpr int OpenTries = 40;
constexpr DWORD OpenPauseMs = 50;

bool openClipboard()
{
    for (int i = 0; i < OpenTries; ++i) {
        if (OpenClipboard(nullptr))
            return true;
        Sleep(OpenPauseMs);
    }
    std::fprintf(stderr, "kelvane-clipboard-text: the clipboard stays held by another program\n");
    return false;
}

std::string utf8Of(const wchar_t* text)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1)
        return {};
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.pop_back();
    return utf8;
}

int printText()
{
    if (!openClipboard())
        return 2;
    std::string text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = utf8Of(wide);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return text.empty() ? 1 : 0;
}

int empty()
{
    if (!openClipboard())
        return 2;
    const bool emptied = EmptyClipboard() != 0;
    CloseClipboard();
    return emptied ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 1)
        return printText();
    if (argc == 2 && std::strcmp(argv[1], "--empty") == 0)
        return empty();
    std::fprintf(stderr, "usage: kelvane-clipboard-text [--empty]\n");
    return 2;
}
