#pragma once
// Test support: answers every box and file dialog of ui/ui_helpers.h and records what was
// shown, so no test blocks on a modal dialog.
//
//     torva::testing::ScriptedDialogs dialogs;   // installed until it goes out of scope
//     dialogs.yes().file("/tmp/out.xlsx");       // answers for the next questions, in order
//     tab->export_button->click();
//     ASSERT_EQ(dialogs.count(), 3);
//     EXPECT_EQ(dialogs.at(0).kind, torva::plant::DialogKind::Confirm);
//     EXPECT_EQ(dialogs.last().title, "Uspešno");
//     EXPECT_TRUE(dialogs.all_answers_used());
//
// Message boxes (success, warning, error, about) are closed with OK and take no answer. Each
// question (confirm_action, the file dialogs, get_int_input, get_text_input, ask_choice,
// run_dialog) takes the next queued answer; with none queued it gets the dialog's default: No
// for a confirmation, Cancel for a file dialog, an input or a choice, Rejected for a dialog. An answer of the wrong kind for the question (say a file for a
// confirmation) fails the test and the default is used.
#include <gtest/gtest.h>

#include <QString>

#include <QDialog>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "widgets/ui_helpers.h"

namespace torva::testing {

class ScriptedDialogs {
public:
    ScriptedDialogs() : guard_([this](const DialogRequest& r) { return respond(r); }) {}
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    // Queued answers.
    ScriptedDialogs& yes() { return queue({Answer::Yes}); }
    ScriptedDialogs& no() { return queue({Answer::No}); }
    ScriptedDialogs& file(const QString& path) { return queue({Answer::File, path}); }
    ScriptedDialogs& file(const std::string& path) { return file(QString::fromStdString(path)); }
    ScriptedDialogs& file(const char* path) { return file(QString::fromUtf8(path)); }
    ScriptedDialogs& number(int n) { return queue({Answer::Number, {}, n}); }
    // The next text input is confirmed with `entry` (which may be empty).
    ScriptedDialogs& text(const QString& entry) { return queue({Answer::Text, entry}); }
    ScriptedDialogs& text(const char* entry) { return text(QString::fromUtf8(entry)); }
    // The next choice box answers its named button `name`.
    ScriptedDialogs& choose(const QString& name) { return queue({Answer::Choice, name}); }
    ScriptedDialogs& choose(const char* name) { return choose(QString::fromUtf8(name)); }
    // A handler for the next run_dialog: works the dialog and returns its result.
    ScriptedDialogs& dialog(std::function<int(QDialog&)> handler) {
        Answer a{Answer::Dialog};
        a.handler = std::move(handler);
        return queue(std::move(a));
    }
    // Cancel for any question (No for a confirmation).
    ScriptedDialogs& cancel() { return queue({Answer::Cancel}); }

    // Everything shown so far, in order.
    const std::vector<DialogRequest>& shown() const { return shown_; }
    int count() const { return static_cast<int>(shown_.size()); }
    int count(DialogKind kind) const {
        int n = 0;
        for (const auto& r : shown_) n += r.kind == kind;
        return n;
    }
    const DialogRequest& at(int i) const { return shown_.at(static_cast<std::size_t>(i)); }
    // The last request; fails the test (and returns an empty request) when nothing was shown.
    const DialogRequest& last() const {
        static const DialogRequest none;
        if (shown_.empty()) {
            ADD_FAILURE() << "no dialog was shown";
            return none;
        }
        return shown_.back();
    }
    // The requests of one kind, in order.
    std::vector<DialogRequest> of_kind(DialogKind kind) const {
        std::vector<DialogRequest> out;
        for (const auto& r : shown_)
            if (r.kind == kind) out.push_back(r);
        return out;
    }
    // "Kind: title | text" per request, one a line (for failure output).
    std::string describe() const {
        std::string out;
        for (const auto& r : shown_)
            out += std::string(dialog_kind_name(r.kind)) + ": " + r.title.toStdString() + " | " +
                   r.text.toStdString() + "\n";
        return out;
    }
    bool all_answers_used() const { return answers_.empty(); }
    // Forgets the recorded requests (queued answers stay).
    void clear_shown() { shown_.clear(); }

private:
    struct Answer {
        enum Kind { Yes, No, File, Number, Cancel, Dialog, Text, Choice } kind;
        QString path{};  // File: the path; Text: the entry; Choice: the button's name
        int number = 0;
        std::function<int(QDialog&)> handler{};
    };

    ScriptedDialogs& queue(Answer a) {
        answers_.push_back(std::move(a));
        return *this;
    }

    static bool fits(const Answer& a, DialogKind kind) {
        switch (a.kind) {
            case Answer::Cancel: return true;
            case Answer::Yes:
            case Answer::No: return kind == DialogKind::Confirm;
            case Answer::File: return kind == DialogKind::ExportFile || kind == DialogKind::ImportFile;
            case Answer::Number: return kind == DialogKind::IntInput;
            case Answer::Dialog: return kind == DialogKind::Dialog;
            case Answer::Text: return kind == DialogKind::TextInput;
            case Answer::Choice: return kind == DialogKind::Choice;
        }
        return false;
    }

    DialogResponse respond(const DialogRequest& r) {
        shown_.push_back(r);
        const bool question = r.kind == DialogKind::Confirm || r.kind == DialogKind::ExportFile ||
                              r.kind == DialogKind::ImportFile || r.kind == DialogKind::IntInput ||
                              r.kind == DialogKind::Dialog || r.kind == DialogKind::TextInput ||
                              r.kind == DialogKind::Choice;
        if (!question) return DialogResponse::ok();
        if (answers_.empty())
            return r.kind == DialogKind::Dialog ? DialogResponse::dialog_result(QDialog::Rejected)
                                                : DialogResponse::cancel();
        Answer a = answers_.front();
        answers_.pop_front();
        if (!fits(a, r.kind)) {
            ADD_FAILURE() << "queued answer does not fit the " << dialog_kind_name(r.kind) << " dialog \""
                          << r.title.toStdString() << "\"";
            return r.kind == DialogKind::Dialog ? DialogResponse::dialog_result(QDialog::Rejected)
                                                : DialogResponse::cancel();
        }
        if (r.kind == DialogKind::Dialog) {
            if (a.kind != Answer::Dialog || !r.dialog) return DialogResponse::dialog_result(QDialog::Rejected);
            return DialogResponse::dialog_result(a.handler(*r.dialog));
        }
        switch (a.kind) {
            case Answer::Yes: return DialogResponse::yes();
            case Answer::File: return DialogResponse::file(a.path);
            case Answer::Number: return DialogResponse::number(a.number);
            case Answer::Text: return DialogResponse::entered(a.path);
            case Answer::Choice: return DialogResponse::chosen(a.path);
            default: return DialogResponse::cancel();
        }
    }

    std::vector<DialogRequest> shown_;
    std::deque<Answer> answers_;
    ScopedDialogResponder guard_;
};

}  // namespace torva::testing
