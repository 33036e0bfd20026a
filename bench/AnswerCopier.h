/*
 * Keeps a copy of every WM_RECV_DATA message and times its arrival, so a bench can read the number
 * of answers, the first and last arrival and the longest pause after its event loop ends.
 */
#pragma once

#include "transport/Messages.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>

// Does per answer what the main window does: copies the sender's address and the text.
struct AnswerCopier : platform::MessageReceiver {
    struct Answer {
        QByteArray peer;
        QByteArray text;
    };
    QList<Answer> answers;
    std::chrono::steady_clock::time_point firstAt;
    std::chrono::steady_clock::time_point lastAt;
    std::chrono::steady_clock::duration longestGap{};
    std::function<void()> onAnswer;

    void handleMessage(unsigned msg, quintptr wParam, qintptr lParam) override
    {
        if (msg != WM_RECV_DATA)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!answers.isEmpty() && now - lastAt > longestGap)
            longestGap = now - lastAt;
        if (answers.isEmpty())
            firstAt = now;
        lastAt = now;
        // Building a QByteArray from a char pointer copies up to the terminating zero, which is
        // needed because the sender's buffers last only for this call.
        answers.append(Answer{reinterpret_cast<const char*>(wParam), reinterpret_cast<const char*>(lParam)});
        if (onAnswer)
            onAnswer();
    }
};
