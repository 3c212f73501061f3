// Answers the modal setup dialog when it shows, as the operator would, and counts
// how many times it showed.
#pragma once

#include "link/ComSetup.h"

#include <QApplication>
#include <QTimer>

#include <functional>

class SetupAnswer {
public:
    explicit SetupAnswer(std::function<void(TComSetupFrm&)> answer = [](TComSetupFrm& d) { d.reject(); })
        : answer_(std::move(answer))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = dynamic_cast<TComSetupFrm*>(QApplication::activeModalWidget());
            if (dialog && dialog != last_) {
                last_ = dialog;
                ++shown;
                answer_(*dialog);
            }
        });
        timer_.start(5);
    }
    int shown = 0;

private:
    std::function<void(TComSetupFrm&)> answer_;
    TComSetupFrm* last_ = nullptr;
    QTimer timer_;
};
