// Child processes with pipes and a time limit.
#include "testing/stream/media_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>

// Passed to posix_spawn so the child gets this process's environment, including variables set with
// setenv at startup.
extern char** environ;

namespace testing_support {

// Both pipes are drained together with poll, so a child that fills one pipe never stalls while the
// other is being read. If a pipe cannot be made, the result stays default: exit_code -1 and no
// output.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeout_s) {
    CommandResult result;
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the child from inheriting extra copies of both pipe ends; only the dup2
    // copies on 1 and 2 survive the exec.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // Standard input comes from /dev/null, so the child reads end of file instead of the test's
    // own input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write ends, or reads would never reach end of file and the loop
    // would run until the deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        result.err = std::string("cannot run ") + argv[0];
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    while (open_pipes > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // When the deadline passes, the child is killed and any unread output is left behind.
        // timed_out is set, so exit_code stays -1.
        if (left <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // An EINTR goes round the loop again with the time left computed anew.
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, so a pipe whose writer is gone returns 0
            // and is closed below.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    // Reaps the child in every case, including after SIGKILL, so no zombie is left.
    waitpid(pid, &status, 0);
    // A child ended by a signal, or one killed at the time limit, keeps exit_code -1.
    if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

std::vector<ProbedStream> ProbeRtsp(const std::string& ffprobe, const std::string& url,
                                    const std::string& transport, int timeout_s,
                                    CommandResult* result) {
    CommandResult run =
        RunCommand({ffprobe, "-v", "error", "-rtsp_transport", transport, "-show_entries",
                    "stream=codec_type,codec_name,width,height,sample_rate", "-of", "flat", url},
                   timeout_s);
    // Lines such as streams.stream.0.codec_name="h264".
    std::map<int, ProbedStream> streams;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        int index = 0;
        char key[64] = {};
        char value[128] = {};
        // The key set [a-z_] stops at '=', and %127s takes the value up to the first blank. For
        // example, streams.stream.0.codec_name="h264" gives index 0, key codec_name, and value
        // "h264" with its quotes. Lines in any other shape are skipped.
        if (std::sscanf(line.c_str(), "streams.stream.%d.%63[a-z_]=%127s", &index, key, value) != 3)
            continue;
        std::string v = value;
        // The surrounding quotes are stripped, so "h264" becomes h264; unquoted numbers stay as
        // they are.
        if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
        // The map is keyed by stream index, so the output is ordered by index, and each key fills
        // its own field of the same entry.
        ProbedStream& s = streams[index];
        const std::string k = key;
        if (k == "codec_type") s.type = v;
        if (k == "codec_name") s.codec = v;
        // A value that is not a number gives 0.
        if (k == "width") s.width = std::atoi(v.c_str());
        if (k == "height") s.height = std::atoi(v.c_str());
        if (k == "sample_rate") s.sample_rate = std::atoi(v.c_str());
    }
    std::vector<ProbedStream> out;
    for (auto& [index, s] : streams) out.push_back(s);
    if (result) *result = std::move(run);
    return out;
}

std::vector<std::int16_t> DecodeRtspAudio(const std::string& ffmpeg, const std::string& url,
                                          int seconds, int timeout_s, CommandResult* result) {
    CommandResult run =
        RunCommand({ffmpeg, "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-map", "0:a", "-t",
                    std::to_string(seconds), "-ac", "1", "-ar", "8000", "-f", "s16le", "-"},
                   timeout_s);
    // Each pair of s16le bytes becomes one sample, and an odd trailing byte is dropped. For
    // example, 2 s at 8000 Hz gives 32,000 bytes, which is 16,000 samples.
    std::vector<std::int16_t> pcm(run.out.size() / 2);
    if (!pcm.empty()) std::memcpy(pcm.data(), run.out.data(), pcm.size() * 2);
    if (result) *result = std::move(run);
    return pcm;
}

int CountRtspVideoFrames(const std::string& ffmpeg, const std::string& url, int seconds,
                         int timeout_s, CommandResult* result) {
    // framemd5 writes '#' header lines, then one line per decoded frame. Counting the other lines
    // therefore counts frames: about 50 for 2 s at 25 fps.
    CommandResult run =
        RunCommand({ffmpeg, "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-map", "0:v", "-t",
                    std::to_string(seconds), "-f", "framemd5", "-"},
                   timeout_s);
    int frames = 0;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#') ++frames;
    if (result) *result = std::move(run);
    return frames;
}

}  // namespace testing_support
