// Decoders that print warnings of their own on stderr (libpng complains about the colour profile
// of scikit-image's astronaut.png): silenced while this lives, so that a tool's own error stays
// the only message.
#pragma once

namespace nebulix::tools {

class quiet_stderr {
  public:
    quiet_stderr();
    ~quiet_stderr();
    quiet_stderr(const quiet_stderr &) = delete;
    quiet_stderr &operator=(const quiet_stderr &) = delete;

  private:
    int saved_ = -1;
};

} // namespace nebulix::tools
