#pragma once

#include <QList>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gated_notifier.h"

// A user notification centre that keeps the rules Apple documents for UNUserNotificationCenter:
// - requestAuthorization: only the app's first request asks the user, and it completes when the
//   user answers (answerPrompt); later requests complete with the recorded setting, which the user
//   may change at any time in System Settings (changeSetting). Every completion runs later, on a
//   thread of the centre's own, never inside the call.
// - addNotificationRequest: a notice from an app that is not allowed is not shown ("lost").
// Its state is shared with the test, so that it outlives the notifier that owns the centre.
struct FakeCentreState {
    enum class Setting { notDetermined, allowed, denied };
    struct Shown {
        QString title;
        QString body;
        bool operator==(const Shown&) const = default;
    };

    std::mutex mutex;
    Setting setting = Setting::notDetermined;
    int prompts = 0;   // times the user was asked
    int requests = 0;  // permission requests of any kind
    QList<Shown> shown;
    int lost = 0;
    QList<QThread*> postingThreads;
    std::vector<std::function<void(bool)>> awaitingUser;
    std::vector<std::thread> completions;

    ~FakeCentreState() { settle(); }

    // The user answers the prompt: every request waiting on it completes.
    void answerPrompt(bool allow) {
        std::vector<std::function<void(bool)>> waiting;
        {
            std::lock_guard lock(mutex);
            setting = allow ? Setting::allowed : Setting::denied;
            waiting.swap(awaitingUser);
        }
        for (auto& answered : waiting) completeLater(std::move(answered), allow);
    }

    void changeSetting(Setting now) {
        std::lock_guard lock(mutex);
        setting = now;
    }

    void request(std::function<void(bool)> answered) {
        std::unique_lock lock(mutex);
        ++requests;
        if (setting == Setting::notDetermined) {
            if (awaitingUser.empty()) ++prompts;
            awaitingUser.push_back(std::move(answered));
            return;
        }
        const bool allowed = setting == Setting::allowed;
        lock.unlock();
        completeLater(std::move(answered), allowed);
    }

    void post(const QString& title, const QString& body) {
        std::lock_guard lock(mutex);
        postingThreads.append(QThread::currentThread());
        if (setting == Setting::allowed)
            shown.append({title, body});
        else
            ++lost;
    }

    // Waits until every completion handed out so far has run.
    void settle() {
        std::vector<std::thread> running;
        {
            std::lock_guard lock(mutex);
            running.swap(completions);
        }
        for (std::thread& thread : running) thread.join();
    }

private:
    void completeLater(std::function<void(bool)> answered, bool allowed) {
        std::lock_guard lock(mutex);
        completions.emplace_back([answered = std::move(answered), allowed] { answered(allowed); });
    }
};

class FakeNotificationCentre : public NotificationCentre {
public:
    explicit FakeNotificationCentre(std::shared_ptr<FakeCentreState> state) : m_state(std::move(state)) {}
    void requestPermission(std::function<void(bool allowed)> answered) override {
        m_state->request(std::move(answered));
    }
    void post(const QString& title, const QString& body) override { m_state->post(title, body); }

private:
    std::shared_ptr<FakeCentreState> m_state;
};
