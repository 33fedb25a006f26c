#pragma once
// Dialogs for tests: every box is recorded (kind, title, exact text) and
// questions and file dialogs are answered from a queue.
#include <QString>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "widgets/dialogs.h"

namespace tavimor::testing {

struct RecordedBox {
    std::string kind;  // "info", "warning", "error", "yes_no", "retry_cancel", "open_file", "save_file", "folder"
    QString title;
    QString text;
};

class ScriptedDialogs : public Dialogs {
public:
    std::vector<RecordedBox> boxes;
    std::deque<bool> answers;   // for yes/no and retry/cancel
    std::deque<QString> paths;  // for file and folder dialogs ("" = cancel)

    void show_info(QWidget*, const QString& title, const QString& text) override { record("info", title, text); }
    void show_warning(QWidget*, const QString& title, const QString& text) override { record("warning", title, text); }
    void show_error(QWidget*, const QString& title, const QString& text) override { record("error", title, text); }
    // Runs as each yes/no question is asked, before it is answered: what
    // another administrator does while the operator reads the question.
    std::function<void(const RecordedBox&)> on_question;

    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
        record("yes_no", title, text);
        if (on_question) on_question(boxes.back());
        return next_answer();
    }
    bool ask_retry_cancel(QWidget*, const QString& title, const QString& text) override {
        record("retry_cancel", title, text);
        return next_answer();
    }
    QString open_file(QWidget*, const QString& title, const QString&) override {
        record("open_file", title, {});
        return next_path();
    }
    QString save_file(QWidget*, const QString& title, const QString&, const QString&) override {
        record("save_file", title, {});
        return next_path();
    }
    QString choose_folder(QWidget*, const QString& title) override {
        record("folder", title, {});
        return next_path();
    }

    const RecordedBox& last() const {
        if (boxes.empty()) throw std::logic_error("no box was shown");
        return boxes.back();
    }

private:
    void record(const char* kind, const QString& title, const QString& text) { boxes.push_back({kind, title, text}); }
    bool next_answer() {
        if (answers.empty()) throw std::logic_error("a question was asked that the test did not script");
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    QString next_path() {
        if (paths.empty()) throw std::logic_error("a file dialog was opened that the test did not script");
        QString p = paths.front();
        paths.pop_front();
        return p;
    }
};

}  // namespace tavimor::testing
