#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "os/console.hpp"

namespace os {

bool is_terminal(std::FILE* stream) noexcept {
  const int descriptor = ::_fileno(stream);
  // _isatty() is true for a character device: the console, also NUL.
  return descriptor >= 0 && ::_isatty(descriptor) != 0;
}

void use_binary_mode(std::FILE* stream, ConsoleMode console) noexcept {
  // A stream with no descriptor (-2 when the program was started without one) is left
  // alone, and so is a console that stays in text mode.
  const int descriptor = ::_fileno(stream);
  if (descriptor < 0) return;
  if (console == ConsoleMode::text && ::_isatty(descriptor) != 0) return;
  // _setmode() changes how the C runtime translates line ends on this descriptor.
  ::_setmode(descriptor, _O_BINARY);
}

std::FILE* duplicate_stream(std::FILE* stream) noexcept {
  const int descriptor = ::_fileno(stream);
  if (descriptor < 0) return nullptr;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
  HANDLE copy = nullptr;
  // Not inheritable: a program started later must not hold the report open.
  if (handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  // Binary: _open_osfhandle translates line ends only when asked with _O_TEXT.
  const int own = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), 0);
  if (own < 0) {
    CloseHandle(copy);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(own, "wb");
  if (file == nullptr) ::_close(own);
  return file;
}

StreamWrite write_to_stream(std::FILE* stream, std::string_view bytes) noexcept {
  StreamWrite result;
  // The C runtime's own write: a pipe's writability cannot be waited on together with an
  // event here, and a console control event that asks to stop ends the process anyway.
  result.written = std::fwrite(bytes.data(), 1, bytes.size(), stream);
  if (result.written != bytes.size() || std::fflush(stream) != 0) {
    result.error = errno != 0 ? errno : EIO;
  }
  return result;
}

}  // namespace os
