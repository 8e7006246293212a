// A bounded UTF-16 formatter and the debugger line on top of it.
#include "debug_print.h"

#include <cstdio>
#include <cstring>

#include "win32/debug.h"
#include "win32/strings.h"

namespace boardkit {

namespace {

// Collects UTF-16 units up to the limit. Units past the limit are dropped silently, so over-long
// output is cut without any marker.
class Output {
  public:
    explicit Output(std::size_t limit) : limit_(limit) {}
    void Put(char16_t c) {
        if (text_.size() < limit_) text_.push_back(c);
    }
    void PutAscii(const char* s) {
        for (; *s; ++s) Put(static_cast<unsigned char>(*s));
    }
    void Pad(int count, char16_t c) {
        for (int i = 0; i < count; ++i) Put(c);
    }
    // Moves the text out; called once, when formatting ends.
    std::u16string Take() { return std::move(text_); }

  private:
    const std::size_t limit_;
    std::u16string text_;
};

}  // namespace

// Copies literal units and parses each % specification into flags, width, precision, size and
// conversion. Integers are formatted by snprintf with a rebuilt narrow format. Characters and
// strings are padded here, and all output passes through the Output limit.
std::u16string FormatWide(std::size_t limit, const WCHAR* format, va_list args) {
    Output out(limit);
    if (!format) return out.Take();
    for (const WCHAR* p = format; *p; ++p) {
        if (*p != u'%') {
            out.Put(*p);
            continue;
        }
        // The '%' position is kept so that an unrecognised conversion can be copied exactly as
        // written.
        const WCHAR* start = p++;
        std::string flags;
        // Flags are stored as narrow characters so they can be placed directly in the snprintf
        // format. For example, "%08x" gives flag "0" and width 8.
        while (*p == u'-' || *p == u'0' || *p == u'+' || *p == u' ' || *p == u'#')
            flags.push_back(static_cast<char>(*p++));
        int width = -1;
        // As in printf, a negative '*' width means left-justified with the absolute width.
        if (*p == u'*') {
            width = va_arg(args, int);
            if (width < 0) {
                flags.push_back('-');
                width = -width;
            }
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9') width = (width < 0 ? 0 : width) * 10 + (*p++ - u'0');
        }
        // A '.' with no digits means precision 0. A negative '*' precision stays negative and then
        // counts as absent.
        int precision = -1;
        if (*p == u'.') {
            ++p;
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9') precision = precision * 10 + (*p++ - u'0');
            }
        }
        // Capping width and precision at 1024 keeps a padded integer inside the 1200-byte buffer.
        width = width > 1024 ? 1024 : width;
        precision = precision > 1024 ? 1024 : precision;
        int size = 0;  // 0 int, 1 long (32-bit here), 2 64-bit, -1 short
        bool narrow = false, wide = false;
        // 'h' selects short and a narrow string. 'l' selects a wide string, and only 'll' or 'I64'
        // select 64-bit values; a single 'l' keeps size 0.
        if (*p == u'h') {
            size = -1;
            narrow = true;
            ++p;
        } else if (*p == u'l') {
            wide = true;
            ++p;
            if (*p == u'l') {
                size = 2;
                ++p;
            }
        } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            size = 2;
            p += 3;
        }
        const WCHAR conversion = *p;
        const bool left = flags.find('-') != std::string::npos;
        char printf_format[32];
        char buffer[1200];
        switch (conversion) {
            case u'd':
            case u'i':
            case u'u':
            case u'x':
            case u'X':
            case u'o': {
                const bool is_signed = conversion == u'd' || conversion == u'i';
                long long value = 0;
                // The argument is read at the caller's size: an int or unsigned, or a long long
                // for 64-bit. With 'h', the value is then cut to 16 bits; for example, %hu of
                // 70000 gives 4464.
                if (size == 2)
                    value = va_arg(args, long long);
                else
                    value = is_signed ? va_arg(args, int)
                                      : static_cast<long long>(va_arg(args, unsigned));
                if (size == -1)
                    value =
                        is_signed ? static_cast<short>(value) : static_cast<unsigned short>(value);
                // The format is built here from checked pieces only.
                std::snprintf(printf_format, sizeof printf_format, "%%%s%s%s%sll%c", flags.c_str(),
                              width >= 0 ? "*" : "", precision >= 0 ? "." : "",
                              precision >= 0 ? "*" : "", static_cast<char>(conversion));
                // The format always uses ll so the value passes as long long. Each '*' in it needs
                // its own int argument; for example, "%-*x" with width 5 becomes "%-*llx" and
                // receives 5, then the value.
                if (width >= 0 && precision >= 0)
                    std::snprintf(buffer, sizeof buffer, printf_format, width, precision, value);
                else if (width >= 0)
                    std::snprintf(buffer, sizeof buffer, printf_format, width, value);
                else if (precision >= 0)
                    std::snprintf(buffer, sizeof buffer, printf_format, precision, value);
                else
                    std::snprintf(buffer, sizeof buffer, printf_format, value);
                out.PutAscii(buffer);
                break;
            }
            // %p ignores flags, width and precision.
            case u'p':
                std::snprintf(buffer, sizeof buffer, "%p", va_arg(args, void*));
                out.PutAscii(buffer);
                break;
            // The promoted int is cut to one UTF-16 unit, and width pads with spaces on the
            // justified side; for example, %3c gives two spaces before the character.
            case u'c':
            case u'C': {
                const char16_t c = static_cast<char16_t>(va_arg(args, int));
                if (!left && width > 1) out.Pad(width - 1, u' ');
                out.Put(c);
                if (left && width > 1) out.Pad(width - 1, u' ');
                break;
            }
            case u's':
            case u'S': {
                std::u16string text;
                // %hs, %hS and %S read a char* and convert it from UTF-8. %s, %ls and %lS read a
                // WCHAR*.
                const bool narrow_string = narrow || (conversion == u'S' && !wide);
                if (narrow_string) {
                    const char* s = va_arg(args, const char*);
                    text = platform::Utf8ToUtf16(s ? s : "(null)");
                } else {
                    const WCHAR* s = va_arg(args, const WCHAR*);
                    text = s ? std::u16string(s) : std::u16string(u"(null)");
                }
                // Precision truncates in UTF-16 units. Width pads only with spaces, even when the
                // '0' flag is given.
                if (precision >= 0 && text.size() > static_cast<std::size_t>(precision))
                    text.resize(static_cast<std::size_t>(precision));
                const int pad = width > static_cast<int>(text.size())
                                    ? width - static_cast<int>(text.size())
                                    : 0;
                if (!left) out.Pad(pad, u' ');
                for (char16_t c : text) out.Put(c);
                if (left) out.Pad(pad, u' ');
                break;
            }
            case u'%':
                out.Put(u'%');
                break;
            default:
                // Not a conversion: written as it stands.
                for (const WCHAR* q = start; q <= p && *q; ++q) out.Put(*q);
                // If the format ends inside a specification, such as a trailing "%5", p is at the
                // terminator; returning here stops the loop's ++p from stepping past it.
                if (!*p) return out.Take();
                break;
        }
    }
    return out.Take();
}

// Formats at most kDebugPrintLimit units and passes the line to the debugger; nothing is returned.
void DebugPrint(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    const std::u16string line = FormatWide(kDebugPrintLimit, format, args);
    va_end(args);
    OutputDebugStringW(line.c_str());
}

}  // namespace boardkit
