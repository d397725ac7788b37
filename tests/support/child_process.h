// Runs part of a test in a child process of its own: for what must happen
// before the interpreter's first start in a process (the host's signal
// dispositions, a fault provoked at set-up), while the test program itself
// never starts one.  The child reports its failed checks to the parent.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace testing_support {

// What a child reports back: every failed check, one per line.
class Report {
public:
    void Check(bool ok, const std::string &what) {
        if (!ok) text_ += what + "\n";
    }
    template <class T>
    void Equal(const T &actual, const T &expected, const std::string &what) {
        if (!(actual == expected)) text_ += what + ": got '" + ToText(actual) + "', expected '" + ToText(expected) + "'\n";
    }
    const std::string &text() const { return text_; }

private:
    static std::string ToText(const std::string &s) { return s; }
    template <class T>
    static std::string ToText(const T &v) { return std::to_string(v); }
    std::string text_;
};

// The wait status of child `pid`, or -1 when it did not end within
// `seconds` (it is then killed), or -2 when it is not a child to wait for.
// The bound only tells a hang: the children that the tests wait for end in
// a second or two, a few on a machine kept busy.
inline int WaitForChild(pid_t pid, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

struct ChildEnd {
    std::string report;
    int status = 0;
};

// Runs body in a child process and waits for it.  The child ends with
// _exit, so nothing of the parent's runs at its exit.
inline ChildEnd InChild(const std::function<void(Report &)> &body) {
    int fds[2];
    if (pipe(fds) != 0) return {"pipe failed", -1};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Report report;
        body(report);
        const std::string &text = report.text();
        if (!text.empty() && write(fds[1], text.data(), text.size()) < 0) _exit(3);
        _exit(0);
    }
    close(fds[1]);
    ChildEnd end;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) end.report.append(buffer, n);
    close(fds[0]);
    waitpid(pid, &end.status, 0);
    return end;
}

// How a child ended, in words, from its wait status (or WaitForChild's -1
// and -2).
inline std::string ChildStatusText(int status) {
    if (status == -1) return "did not end in time and was killed";
    if (status < 0) return "was not a child to wait for";
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "was ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "wait status " + std::to_string(status);
}

// Whether the child exited with `code`; else how it ended:
//   EXPECT_TRUE(ExitedWith(end.status, 0)) << end.report;
inline ::testing::AssertionResult ExitedWith(int status, int code) {
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the child " << ChildStatusText(status) << ", not with " << code;
}

// Whether the child was ended by `signal`; else how it ended.
inline ::testing::AssertionResult EndedBySignal(int status, int signal) {
    if (status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == signal) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the child " << ChildStatusText(status) << ", not by signal " << signal;
}

}  // namespace testing_support
