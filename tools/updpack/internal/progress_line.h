// The progress of a long encode on standard error: one line, rewritten in
// place, with the percentage and the phase of the work. Shown only on a
// terminal: a log or a pipe gets nothing.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/file.h"

namespace updzolt::updpack::internal {

class progress_line {
  public:
    // Nothing is shown unless `wanted` (not --quiet) and stderr is a terminal.
    progress_line(std::string prefix, bool wanted)
        : prefix_(std::move(prefix)), shown_(wanted && base::stderr_is_terminal()) {}
    ~progress_line() { finish(); }
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    void show(double fraction, std::string_view phase) {
        if (!shown_) return;
        const int percent = static_cast<int>(fraction * 100 + 0.5);
        if (active_ && percent == percent_ && phase == phase_) return;
        percent_ = percent;
        phase_ = phase;
        // Blanks over what a longer phase left (no escape sequences: they
        // would show on a dumb terminal).
        const int width =
            std::fprintf(stderr, "\r%s: %3d%% %s", prefix_.c_str(), percent, phase_.c_str());
        if (width < width_) std::fprintf(stderr, "%*s", width_ - width, "");
        width_ = std::max(width_, width);
        std::fflush(stderr);
        active_ = true;
    }
    void finish() {
        if (active_) std::fprintf(stderr, "\r%*s\r", width_, "");
        std::fflush(stderr);
        active_ = false;
    }

  private:
    std::string prefix_;
    bool shown_;
    bool active_ = false;
    int percent_ = -1;
    int width_ = 0;
    std::string phase_;
};

}  // namespace updzolt::updpack::internal
