#include "platform/console.hpp"

#include "platform/system_win32.hpp"
#include "platform/utf8_split.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <streambuf>
#include <string_view>

namespace tarno::platform {

namespace {

bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Standard output or standard error. A console takes UTF-16 through WriteConsoleW: the C runtime's
// own writes would garble UTF-8 there and turn LF into CR LF. Anything else (a pipe, a file) gets
// the bytes unchanged through WriteFile.
class OutputBuffer : public std::streambuf {
  public:
    explicit OutputBuffer(DWORD which)
        : m_handle(GetStdHandle(which)), m_console(is_console(m_handle))
    {
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    }

    ~OutputBuffer() override { flush_buffer(); }

    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    bool console() const { return m_console; }

  protected:
    int_type overflow(int_type c) override
    {
        if (!flush_buffer()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return flush_buffer() ? 0 : -1; }

  private:
    bool flush_buffer()
    {
        const std::string_view bytes(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        if (m_handle == nullptr || m_handle == INVALID_HANDLE_VALUE) {
            return true; // no standard output at all: nothing to write to
        }
        if (!m_console) {
            return write_bytes(bytes);
        }
        // A character cut by the end of the buffer waits for its remaining bytes.
        std::string text = std::move(m_carry);
        m_carry.clear();
        text.append(bytes);
        const std::size_t tail = incomplete_utf8_tail(text);
        m_carry.assign(text, text.size() - tail, tail);
        text.resize(text.size() - tail);
        return write_console(text);
    }

    bool write_bytes(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
            DWORD written = 0;
            if (!WriteFile(m_handle, bytes.data(), size, &written, nullptr) || written == 0) {
                return false;
            }
            bytes.remove_prefix(written);
        }
        return true;
    }

    bool write_console(std::string_view text)
    {
        const std::wstring wide = to_wide(text);
        std::wstring_view rest = wide;
        while (!rest.empty()) {
            // Bounded pieces (large console writes fail on older systems), never splitting a
            // surrogate pair.
            std::size_t count = std::min<std::size_t>(rest.size(), 8192);
            if (count < rest.size() && IS_HIGH_SURROGATE(rest[count - 1])) {
                --count;
            }
            DWORD written = 0;
            if (!WriteConsoleW(m_handle, rest.data(), static_cast<DWORD>(count), &written,
                               nullptr) ||
                written == 0) {
                return false;
            }
            rest.remove_prefix(written);
        }
        return true;
    }

    HANDLE m_handle;
    bool m_console;
    std::array<char, 4096> m_buffer{};
    std::string m_carry;
};

// Standard input: UTF-8 bytes, from a console through ReadConsoleW (which delivers UTF-16 lines
// ending in CR LF), from a pipe or a file unchanged through ReadFile.
class InputBuffer : public std::streambuf {
  public:
    InputBuffer() : m_handle(GetStdHandle(STD_INPUT_HANDLE)), m_console(is_console(m_handle)) {}

    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;

  protected:
    int_type underflow() override
    {
        if (gptr() == egptr()) {
            const bool got = m_console ? read_console() : read_bytes();
            if (!got) {
                return traits_type::eof();
            }
            setg(m_bytes.data(), m_bytes.data(), m_bytes.data() + m_bytes.size());
        }
        return traits_type::to_int_type(*gptr());
    }

  private:
    bool read_bytes()
    {
        if (m_handle == nullptr || m_handle == INVALID_HANDLE_VALUE) {
            return false;
        }
        m_bytes.resize(4096);
        DWORD got = 0;
        // The end of a file reads zero bytes; the end of a pipe fails with ERROR_BROKEN_PIPE.
        if (!ReadFile(m_handle, m_bytes.data(), static_cast<DWORD>(m_bytes.size()), &got,
                      nullptr) ||
            got == 0) {
            m_bytes.clear();
            return false;
        }
        m_bytes.resize(got);
        return true;
    }

    bool read_console()
    {
        std::array<wchar_t, 1024> chunk;
        while (true) {
            DWORD got = 0;
            if (!ReadConsoleW(m_handle, chunk.data(), static_cast<DWORD>(chunk.size()), &got,
                              nullptr) ||
                got == 0) {
                return false;
            }
            std::wstring wide = std::move(m_high_surrogate);
            m_high_surrogate.clear();
            wide.append(chunk.data(), got);
            // Ctrl+Z at the start of a line ends the input, as it does for the C runtime.
            if (m_line_start && wide.front() == L'\x1a') {
                return false;
            }
            m_line_start = wide.back() == L'\n';
            // A pair cut by the end of the read is completed by the next one.
            if (IS_HIGH_SURROGATE(wide.back())) {
                m_high_surrogate = wide.back();
                wide.pop_back();
            }
            if (!wide.empty()) {
                m_bytes = from_wide(wide);
                return true;
            }
        }
    }

    HANDLE m_handle;
    bool m_console;
    bool m_line_start = true;
    std::wstring m_high_surrogate;
    std::string m_bytes;
};

// What the console had before setup_console changed it; the console outlives the process and
// belongs to the shell (or the user) that started it.
struct SavedConsole {
    bool saved = false;
    UINT output_code_page = 0;
    UINT input_code_page = 0;
    HANDLE output = nullptr;
    DWORD output_mode = 0;
};

SavedConsole& saved_console()
{
    static SavedConsole saved;
    return saved;
}

BOOL WINAPI restore_on_signal(DWORD)
{
    restore_console();
    return FALSE; // the default handling (the end of the process) goes on
}

} // namespace

void setup_console()
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !GetConsoleMode(output, &mode)) {
        return; // a pipe, a file or no output: the bytes pass unchanged
    }
    SavedConsole& saved = saved_console();
    if (!saved.saved) {
        saved = {true, GetConsoleOutputCP(), GetConsoleCP(), output, mode};
        SetConsoleCtrlHandler(restore_on_signal, TRUE);
    }
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    SetConsoleMode(output, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void restore_console()
{
    SavedConsole& saved = saved_console();
    if (!saved.saved) {
        return;
    }
    console_out().flush();
    SetConsoleOutputCP(saved.output_code_page);
    SetConsoleCP(saved.input_code_page);
    SetConsoleMode(saved.output, saved.output_mode);
    saved.saved = false;
}

bool output_is_terminal()
{
    return is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

std::ostream& console_out()
{
    // std::cout and std::cin themselves carry the buffers, so that every use of the standard
    // streams (and every redirection of them) sees the same conversion. Installed once, before
    // main() and whatever it redirects; never destroyed, as the streams are flushed after the
    // last static destructor.
    static const bool installed = [] {
        // This may run in a static initialiser before any other made the standard streams;
        // once an ios_base::Init exists, they do, and no later one constructs them again.
        static const std::ios_base::Init streams;
        auto* output = new OutputBuffer(STD_OUTPUT_HANDLE);
        std::cout.rdbuf(output);
        // On a console every piece shows at once; pipes and files are written in blocks.
        if (output->console()) {
            std::cout.setf(std::ios::unitbuf);
        }
        std::cin.rdbuf(new InputBuffer);
        return true;
    }();
    (void)installed;
    return std::cout;
}

std::ostream& console_err()
{
    static const bool installed = [] {
        static const std::ios_base::Init streams;
        std::cerr.rdbuf(new OutputBuffer(STD_ERROR_HANDLE));
        return true;
    }();
    (void)installed;
    return std::cerr;
}

namespace {

// Installs the buffers while the program starts, even when nothing has written yet.
[[maybe_unused]] const std::ostream& startup_output = console_out();

} // namespace

} // namespace tarno::platform
