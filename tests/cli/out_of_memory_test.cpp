// Running out of memory is an error like any other: one "error: out of
// memory" line and status 1, never an abort or a crash. The program runs
// under an address-space limit (prlimit) far below what reading the document
// costs, but above what reading the file itself takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "../support/run_cli.hpp"

namespace {

using vorel_test::ScratchDir;
using vorel_test::slurp;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr std::size_t kDocumentBytes = 40u << 20;
constexpr std::size_t kAddressSpaceLimit = 96u << 20;

// examples/plan.json with one more member, `padding`, of about 40 MiB: a
// valid plan, since members the plan does not declare are read and skipped.
std::string padded_plan(const std::string& padding_value) {
    std::string plan = slurp(vorel_test::source_dir() / "examples/plan.json");
    return plan.insert(plan.find('{') + 1, "\"padding\": " + padding_value + ",");
}

TEST(OutOfMemory, ReadingAHugeDocumentEndsInOneErrorLine) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so no RLIMIT_AS can apply";
    }
    if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    ScratchDir dir;

    std::string zeros = "[0";
    while (zeros.size() < kDocumentBytes) zeros += ",0";
    zeros += "]";
    const struct {
        const char* name;
        std::string padding;
    } cases[] = {
        {"twenty million small values", zeros},  // the value tree costs far more than the text
        {"one 40 MiB string", "\"" + std::string(kDocumentBytes, 'a') + "\""},  // the JSON reader's own buffer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = dir.write("plan.json", padded_plan(c.padding));
        const vorel_test::CliResult r =
            vorel_test::CliProcess({"plan", "parse", "--input", plan.string()}, {},
                                   {"/usr/bin/prlimit", "--as=" + std::to_string(kAddressSpaceLimit), "--"})
                .wait();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: out of memory\n");
    }
}

}  // namespace
