// The program itself, unattended, as scripts/run starts it, its standard output a pipe as in a
// log that someone reads while it runs: each line arrives as it happens (the RTSP URL seconds
// before the session ends), and the session ends by itself with its verdict as the last line; the
// packets it says it recorded are those of its record file.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "streaming_server_adapter.h"
#include "testing/recording_file.h"
#include "testing/stream/rtsp_client.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace cardbench_test {
namespace {

using Clock = std::chrono::steady_clock;

struct PrintedLine {
    std::string text;
    Clock::time_point when;
};

TEST(Program, TheUnattendedSessionPrintsEachLineAsItHappens) {
    // The program's own registry, with the playback graphs' filters registered by the tool.
    testing_support::TempDir home;
    const std::string registry = (home.path() / "registry").string();
    for (const char* library : {ZKV_H264FILTER_LIBRARY, ZKV_RECSOURCE_LIBRARY, ZKV_NETFEED_LIBRARY,
                                ZKV_VOXFILTER_LIBRARY, ZKV_CHROMASHIFT_LIBRARY}) {
        const std::string command =
            "ZKV_REGISTRY_PATH='" + registry + "' '" + ZKV_REGSVR_TOOL + "' -s '" + library + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const int offset = testing_support::FreePortOffset(StreamingServerAdapter::kRtspPort,
                                                       StreamingServerAdapter::kFirstSessionPort);
    ASSERT_GT(offset, 0);
    // The program's environment: this one's, with its registry and ports, and no display.
    std::vector<std::string> environment;
    const char* const replaced[] = {
        "ZKV_REGISTRY_PATH=", "ZKV_LIVEFEED_PORT_OFFSET=", "ZKV_LIVEFEED_ADDRESS=", "DISPLAY="};
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        if (std::none_of(std::begin(replaced), std::end(replaced),
                         [&](const char* name) { return text.starts_with(name); }))
            environment.push_back(text);
    }
    environment.push_back("ZKV_REGISTRY_PATH=" + registry);
    environment.push_back("ZKV_LIVEFEED_PORT_OFFSET=" + std::to_string(offset));
    environment.push_back("ZKV_LIVEFEED_ADDRESS=127.0.0.1");
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    testing_support::TempDir pngs;

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    const std::string png_dir = pngs.path().string();
    const char* argv[] = {ZKV_CARDBENCH_PROGRAM, "--unattended",  "--seconds", "2",
                          "--png-dir",           png_dir.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ZKV_CARDBENCH_PROGRAM, &actions, nullptr,
                                    const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    ASSERT_EQ(spawned, 0);

    std::vector<PrintedLine> lines;
    std::FILE* in = fdopen(pipe_fds[0], "r");
    ASSERT_NE(in, nullptr);
    char* buffer = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    while ((length = getline(&buffer, &capacity, in)) > 0)
        lines.push_back({std::string(buffer, static_cast<std::size_t>(length)), Clock::now()});
    std::free(buffer);
    std::fclose(in);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Whether the session's steps all worked depends on the machine's speed (a slow build may
    // record too little to play back); that is the whole-system test's business. This one
    // wants the program to end by itself, with its verdict as the last line.
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1))
        << status;

    std::string all;
    for (const PrintedLine& line : lines) all += line.text;
    ASSERT_GE(lines.size(), 3u) << all;
    EXPECT_EQ(lines.front().text, "cardbench: unattended session\n") << all;
    EXPECT_TRUE(lines.back().text == "cardbench: done\n" ||
                lines.back().text == "cardbench: FAILED\n")
        << all;
    const PrintedLine* url = nullptr;
    for (const PrintedLine& line : lines)
        if (line.text.starts_with("  channel 0 served at: rtsp://")) url = &line;
    ASSERT_NE(url, nullptr) << all;
    // Two seconds of capture and three of playback come between the URL and the end.
    EXPECT_GE(lines.back().when - url->when, std::chrono::milliseconds(1500)) << all;

    // The packets it says it recorded are the record file's: its stream header is none.
    unsigned long long delivered = 0, recorded = 0;
    std::string record;
    for (const PrintedLine& line : lines) {
        std::sscanf(line.text.c_str(), "  packets: %llu delivered over all channels, %llu",
                    &delivered, &recorded);
        constexpr std::string_view kRecordFile = "  record file: ";
        if (line.text.starts_with(kRecordFile))
            record =
                line.text.substr(kRecordFile.size(), line.text.rfind(" (") - kRecordFile.size());
    }
    ASSERT_FALSE(record.empty()) << all;
    const auto parsed = testing_support::ParseRecording(testing_support::ReadFileBytes(record));
    ASSERT_TRUE(parsed) << record;
    EXPECT_GT(recorded, 0u) << all;
    EXPECT_EQ(recorded, parsed->packets.size()) << all;
}

}  // namespace
}  // namespace cardbench_test
