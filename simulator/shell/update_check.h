// The update check: one HTTP/1.1 request for the maker's version text on
// TCP port 80 of the update host, answered "up to date" when the reply is a
// well-formed one of the expected length.
//
// Threads: a check runs on a thread of its own, bounded by its time-out,
// so the GUI thread never waits for the network. Its result goes to the
// `done` function on that thread; the caller hands it on to the GUI thread
// without waiting. Destroying a check cancels it: its socket waits end at
// once, and `done` is not called afterwards.
#ifndef TESSIVAR_SHELL_UPDATE_CHECK_H
#define TESSIVAR_SHELL_UPDATE_CHECK_H

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <thread>

namespace tessivar {

struct UpdateCheckSettings {
    // Used for the name look-up and in the "Host:" header. The program's
    // own host unless the environment variable TESSIVAR_UPDATE_HOST names
    // another.
    QString host;
    // Bound of the whole check: look-up, connect, send and the answer.
    int timeoutMs = 10000;
};

// The settings in use (GUI thread).
UpdateCheckSettings &updateCheckSettings();

inline constexpr int kUpdatePort = 80;
// The answer is read up to this many octets.
inline constexpr int kUpdateAnswerLimit = 2000;

// The request's octets for a host.
QByteArray UpdateRequest(const QByteArray &host);
// The answer says the program is up to date: its status line is
// "HTTP/1.1 200 OK" and its header gives a content length of 9.
bool UpdateAnswerPasses(const QByteArray &answer);
// The answer is complete enough to judge: its header has ended.
bool UpdateHeaderComplete(const QByteArray &answer);

class UpdateCheck {
public:
    using Done = std::function<void(bool upToDate)>;

    // Starts the check at once.
    UpdateCheck(const QString &host, int timeoutMs, Done done);
    ~UpdateCheck();
    UpdateCheck(const UpdateCheck &) = delete;
    UpdateCheck &operator=(const UpdateCheck &) = delete;

    // The check has given its result.
    bool finished() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace tessivar

#endif
