#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <vector>

// The one failure type of the platform layer: a file that cannot be opened,
// created or written, a program that cannot be started. Handlers neither test
// for it nor catch it; it travels out of every nested handler to the guard at
// the Qt boundary (TApplication::guarded) or to the start-up guard in tkl.cpp.
class EPlatformError : public std::exception {
public:
    explicit EPlatformError(const QString &message);

    const QString &message() const { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }

    // Return addresses at the point of the raise, innermost first; the
    // start-up error report lists them.
    const std::vector<void *> &stack() const { return stack_; }

private:
    QString message_;
    QByteArray utf8_;
    std::vector<void *> stack_;
};
