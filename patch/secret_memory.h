// Wiping a password from memory once it has been used, so that no copy of it
// stays behind in freed memory or on the stack.
#pragma once

#include <cstddef>
#include <string>

namespace updzolt::patch {

// Overwrites `size` bytes at `data` with zeros through a volatile pointer:
// the compiler may not leave these writes out, as it may a memset of memory
// that is freed or never read again.
void wipe_memory(void* data, std::size_t size);

// Wipes the string's whole buffer, also what lies past its end from a longer
// value it once held, and leaves it empty.
void wipe_string(std::string& text);

// Wipes a string when the scope ends, on every way out.
class wiped_on_exit {
  public:
    explicit wiped_on_exit(std::string& text) : text_(text) {}
    ~wiped_on_exit() { wipe_string(text_); }
    wiped_on_exit(const wiped_on_exit&) = delete;
    wiped_on_exit& operator=(const wiped_on_exit&) = delete;

  private:
    std::string& text_;
};

}  // namespace updzolt::patch
