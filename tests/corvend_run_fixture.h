#pragma once

// Runs the real corvend program as a user does, in a scratch folder of its own per test.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corvend::e2e {

namespace fs = std::filesystem;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

class RunCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("corvend-run-e2e-" + std::to_string(::getpid()) + "-" +
                                        info->test_suite_name() + "-" + info->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << text;
  }

  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // `prefix` goes before the program (e.g. a `timeout`).
  Outcome Run(const std::string& args, const std::string& prefix = "") {
    // LeakSanitizer (dev builds) misreads a dlopen'ed library's TLS at exit: the options skip
    // that scan and suppress the OpenSSL thread state it then takes for leaks (lsan.supp).
    // The program's data folder (console preferences among it) is the test's own.
    const std::string cmd = CORVEND_CHILD_LSAN " XDG_DATA_HOME='" + (dir_ / "data").string() + "' " + prefix +
                            " '" CORVEND_EXE "' run " +
                            args + " > '" + (dir_ / "out.txt").string() + "' 2> '" + (dir_ / "err.txt").string() +
                            "'";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir_ / "out.txt"), Slurp(dir_ / "err.txt")};
  }

  static std::string Sample(const char* name) { return std::string("'") + CORVEND_EXAMPLES_DIR "/run/" + name + "'"; }

  fs::path dir_;
};

}  // namespace corvend::e2e
