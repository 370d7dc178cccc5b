#pragma once
// A call made at the next turn of the event loop, once however often it is asked for before
// then. A member of the object it calls for, which owns the call: none is made once that
// object is gone.
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <utility>

namespace torva {

class NextTurn {
public:
    NextTurn(QObject* owner, std::function<void()> call) : owner_(owner), call_(std::move(call)) {}
    NextTurn(const NextTurn&) = delete;
    NextTurn& operator=(const NextTurn&) = delete;

    void ask() {
        if (pending_) return;
        pending_ = true;
        QMetaObject::invokeMethod(
            owner_,
            [this] {
                pending_ = false;
                call_();
            },
            Qt::QueuedConnection);
    }

private:
    QObject* owner_;
    std::function<void()> call_;
    bool pending_ = false;
};

}  // namespace torva
