#pragma once

#include <memory>

// Tells a coroutine, each time it resumes from a co_await, whether the object it runs for still
// exists. An answer can arrive after its requester is gone (a window closed mid-request): the
// coroutine's frame outlives the object, and a member touched then is freed memory.
//
// The owner holds one as its last member, so that it ends before the other members go (their
// teardown can resume a waiting coroutine); an owner whose destructor does more ends it first
// thing there. A coroutine takes a witness before its first co_await and returns after each
// await that finds it ended, before `this` is used again:
//
//     const LifetimeGuard::Witness alive = m_lifetime.witness();
//     const QJsonObject status = co_await m_api.getStatus();
//     if (!alive) co_return;
//
// Unlike a QPointer it also serves objects that are not QObjects, and it ends at the start of the
// owner's teardown rather than in ~QObject, after the members are gone.
class LifetimeGuard {
public:
    class Witness {
    public:
        explicit operator bool() const { return !m_alive.expired(); }

    private:
        friend class LifetimeGuard;
        explicit Witness(std::weak_ptr<const bool> alive) : m_alive(std::move(alive)) {}
        std::weak_ptr<const bool> m_alive;
    };

    LifetimeGuard() = default;
    LifetimeGuard(const LifetimeGuard&) = delete;
    LifetimeGuard& operator=(const LifetimeGuard&) = delete;

    Witness witness() const { return Witness(m_alive); }
    void end() { m_alive.reset(); }

private:
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};
