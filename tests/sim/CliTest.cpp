// quelbor-sim run as a program: exit codes, messages, outputs.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CliTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quelbor-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream(dir + "/bad.scn") << "init\nfly away\n";
    std::ofstream(dir + "/boot.scn") << "boot\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  Outcome Run(const std::string& args) {
    const std::string cmd = std::string("cd ") + dir + " && " + QUELBOR_SIM + " --module " + QUELBOR_MODULE_PATH + " " +
                            args + " >out.txt 2>err.txt </dev/null";
    const int status = std::system(cmd.c_str());
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir + "/out.txt"), Slurp(dir + "/err.txt")};
  }

  std::string dir;
};

TEST_F(CliTest, ExitCodesAndMessages) {
  struct Case {
    const char* args;
    int code;
    const char* errContains;
  };
  const Case cases[] = {
      {"--bogus", 2, "quelbor-sim: unknown option --bogus\nusage: quelbor-sim"},
      {"--trace", 2, "--trace needs a FILE or -"},
      {"--design 'K T' boot.scn", 2, "--design NAME must be one word"},
      {"boot.scn bad.scn", 2, "more than one scenario given"},
      {"missing.scn", 1, "quelbor-sim: cannot read missing.scn"},
      {"bad.scn", 1, "bad.scn:2: unknown command 'fly'\n"},
      {"--trace /nonexistent/dir/t.jsonl boot.scn", 1, "cannot write /nonexistent/dir/t.jsonl"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.code, c.code) << c.args;
    EXPECT_NE(o.err.find(c.errContains), std::string::npos) << c.args << "\n" << o.err;
  }
}

TEST_F(CliTest, DemoShowsTheLogOfABoot) {
  const Outcome o = Run("");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out.rfind("Robot design detected: KTV-3\nQuelbor::DoInit()\n", 0), 0u) << o.out;
  EXPECT_TRUE(o.err.empty()) << o.err;
}

TEST_F(CliTest, TraceToStandardOutputOrAFile) {
  Outcome o = Run("--design ERS-1 --trace - boot.scn");
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out.rfind("{\"seq\":0,\"frame\":0,\"event\":\"log\",\"priority\":-2,\"text\":\"Robot design detected: "
                        "ERS-1\\n\"}\n",
                        0),
            0u)
      << "the trace alone takes standard output";
  EXPECT_NE(o.out.find("\"event\":\"start\",\"subject\":\"Quelbor.StartController.byte.S\",\"text\":\"GO\"}\n"),
            std::string::npos);

  o = Run("--trace t.jsonl boot.scn");
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("Quelbor::DoStart()\n"), std::string::npos) << "the log still shows";
  const std::string trace = Slurp(dir + "/t.jsonl");
  EXPECT_EQ(trace.rfind("{\"seq\":0,", 0), 0u);
  EXPECT_EQ(trace.back(), '\n');
}

}  // namespace
