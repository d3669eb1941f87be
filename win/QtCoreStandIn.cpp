// The stand-in Qt6Core.dll: the Qt functions the port and the link import, each doing what Qt
// documents for it, so that the two run on Windows without a Windows Qt. Its exports are the
// cross-check's own list of those imports (Qt6Core.def), no more. Strings keep Qt's inline layout
// (a shared header block, then the UTF-16 data with a terminating null), since the headers'
// inline code reads, copies and releases them; this file alone allocates and frees the blocks.
#include "PostedEvent.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

using StringData = QTypedArrayData<char16_t>;
constexpr qsizetype StringAlignment = alignof(StringData::AlignmentDummy);

// The thread whose message queue holds posted events: the one that loaded the DLL, which for a
// program linked against it is the main thread, where Qt's objects live by default.
DWORD mainThread = 0;

// A string of size characters, their values left to the caller; a null string on no memory.
QString allocateString(qsizetype size, char16_t*& characters)
{
    const std::size_t bytes = sizeof(QArrayData) + StringAlignment +
                              static_cast<std::size_t>(size + 1) * sizeof(char16_t);
    void* block = std::malloc(bytes);
    if (block == nullptr) {
        characters = nullptr;
        return QString();
    }
    auto* header = new (block) StringData;
    header->ref_.storeRelaxed(1);
    header->flags = QArrayData::ArrayOptionDefault;
    header->alloc = size + 1;
    characters = StringData::dataStart(header, StringAlignment);
    characters[size] = u'\0';
    return QString(QString::DataPointer(header, characters, size));
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        mainThread = GetCurrentThreadId();
    return TRUE;
}

// The name the headers' version tagging refers to; its value means nothing.
#define KELVANE_TAG_NAME(major, minor) qt_version_tag_##major##_##minor
#define KELVANE_TAG(major, minor) KELVANE_TAG_NAME(major, minor)
extern "C" const char KELVANE_TAG(QT_VERSION_MAJOR, QT_VERSION_MINOR) = 0;

void qt_assert(const char* assertion, const char* file, int line) noexcept
{
    std::fprintf(stderr, "ASSERT: \"%s\" in file %s, line %d\n", assertion, file, line);
    std::fflush(stderr);
    std::abort();
}

void QArrayData::deallocate(QArrayData* data, qsizetype, qsizetype) noexcept
{
    std::free(data);
}

QString QString::fromLatin1(QByteArrayView ba)
{
    if (ba.data() == nullptr)
        return QString();
    char16_t* characters = nullptr;
    QString text = allocateString(ba.size(), characters);
    // Latin-1 is the first 256 code points of Unicode: each byte is its own UTF-16 unit.
    for (qsizetype i = 0; characters != nullptr && i < ba.size(); ++i)
        characters[i] = static_cast<unsigned char>(ba.data()[i]);
    return text;
}

QString& QString::append(const QString& s)
{
    if (s.isNull())
        return *this;
    // Shared, as Qt shares it (the copy only takes a reference).
    if (isNull()) {
        QString copy(s);
        swap(copy);
        return *this;
    }
    char16_t* characters = nullptr;
    QString joined = allocateString(size() + s.size(), characters);
    if (characters == nullptr)
        return *this;
    const auto units = [](const QString& text) {
        return static_cast<std::size_t>(text.size()) * sizeof(char16_t);
    };
    std::memcpy(characters, d.data(), units(*this));
    std::memcpy(characters + size(), s.d.data(), units(s));
    swap(joined);
    return *this;
}

// printf's conversions, then the result read as UTF-8, as Qt reads its format and %s arguments.
QString QString::asprintf(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int bytes = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (bytes < 0) {
        va_end(again);
        return QString();
    }
    char* utf8 = new char[static_cast<std::size_t>(bytes) + 1];
    std::vsnprintf(utf8, static_cast<std::size_t>(bytes) + 1, format, again);
    va_end(again);

    const int units = bytes == 0 ? 0 : MultiByteToWideChar(CP_UTF8, 0, utf8, bytes, nullptr, 0);
    char16_t* characters = nullptr;
    QString text = allocateString(units, characters);
    if (characters != nullptr && units > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8, bytes, reinterpret_cast<WCHAR*>(characters), units);
    delete[] utf8;
    return text;
}

QEvent::QEvent(Type type)
    : t(static_cast<quint16>(type)), m_reserved(0), m_inputEvent(false), m_pointerEvent(false),
      m_singlePointEvent(false)
{
}

QEvent::~QEvent() = default;

QEvent* QEvent::clone() const
{
    return new QEvent(*this);
}

// Thread-safe, and the queue owns the event from here: an event that cannot be queued, or has no
// receiver, is deleted, as Qt deletes it.
void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int)
{
    if (event == nullptr)
        return;
    if (receiver == nullptr) {
        std::fprintf(stderr, "QCoreApplication::postEvent: Unexpected null receiver\n");
        delete event;
        return;
    }
    event->m_posted = true;
    if (!PostThreadMessageW(mainThread, PostedEventMessage, reinterpret_cast<WPARAM>(receiver),
                            reinterpret_cast<LPARAM>(event)))
        delete event;
}
