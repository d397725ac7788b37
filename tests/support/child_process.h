// Runs part of a test in a child process of its own: for what must happen
// before the interpreter's first start in a process (the host's signal
// dispositions, a fault provoked at set-up), while the test program itself
// never starts one.  The child reports its failed checks to the parent.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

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

}  // namespace testing_support
