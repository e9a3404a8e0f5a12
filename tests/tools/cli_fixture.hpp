// nebulix-blur run as a user runs it: the built binary (NEBULIX_BLUR) in a temporary folder, its
// exit status, stdout and stderr; shell commands (ffmpeg, ffprobe) the same way.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cli_support {

namespace fs = std::filesystem;

inline const fs::path astronaut_file = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// A status of -1 means no exit code was obtained, for instance because a signal ended the command;
// both streams are held as text.
struct result {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that can't be opened reads as an empty string, just like an empty file.
inline std::string read_all(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final newline adds no extra entry: "a\n" gives one line and empty text gives none, but a blank
// line in between counts.
inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> found;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        found.push_back(line);
    return found;
}

// Makes one shell word of any text. A quote inside closes the string, adds an escaped quote and
// reopens it: it's becomes 'it'\''s'.
inline std::string quoted(const std::string &arg) {
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// GoogleTest builds a new object for each test, so every test gets its own folder and output files
// can't mix between tests.
class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *blur = std::getenv("NEBULIX_BLUR");
        // The skip returns before a folder exists, yet TearDown still runs, which is why it checks
        // for an empty dir_.
        if (!blur || !*blur)
            GTEST_SKIP() << "NEBULIX_BLUR not set (ctest sets it)";
        binary_ = blur;
        std::string pattern = (fs::temp_directory_path() / "nebulix-cli-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable buffer; dir_ is set only once
        // the folder exists.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        if (!dir_.empty())
            fs::remove_all(dir_, ignored);
    }

    // A shell command's stdout (its stderr is passed on); the status in `status` when given.
    std::string shell(const std::string &command, int *status = nullptr) const {
        // The redirection is appended to the unquoted command text, so callers quote their own
        // paths, and in a pipeline it catches the last command's output. Each call overwrites the
        // file.
        const std::string out = (dir_ / "shell-out").string();
        const int raw = std::system((command + " >" + quoted(out)).c_str());
        if (status)
            *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return read_all(out);
    }

    // Each argument is quoted separately, so spaces and empty strings reach the program unchanged.
    // Both streams go to files that the next run overwrites.
    result run(const std::vector<std::string> &args) const {
        std::string command = quoted(binary_.string());
        for (const std::string &a : args)
            command += " " + quoted(a);
        command += " >" + quoted((dir_ / "stdout").string()) + " 2>" + quoted((dir_ / "stderr").string());
        result r;
        const int raw = std::system(command.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = read_all(dir_ / "stdout");
        r.err = read_all(dir_ / "stderr");
        return r;
    }

    // Unset gives an empty string, which the tests reject before they run anything.
    static std::string model() {
        const char *m = std::getenv("NEBULIX_DEFAULT_MODEL");
        return m ? m : "";
    }

    fs::path binary_;
    fs::path dir_;
};

} // namespace cli_support
