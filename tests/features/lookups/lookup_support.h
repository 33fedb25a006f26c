#pragma once
// Helpers shared by the lookup GUI tests.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "support/action_log.h"
#include "support/gui_fixture.h"

namespace tavimor::testing {

// Scripted dialogs that also call a test's hook at every message box, so a
// test can look at the state of the run at the moment the box appears.
class HookedDialogs : public ScriptedDialogs {
public:
    std::function<void(const RecordedBox&)> on_box;
    void show_info(QWidget* p, const QString& t, const QString& x) override {
        ScriptedDialogs::show_info(p, t, x);
        hook();
    }
    void show_warning(QWidget* p, const QString& t, const QString& x) override {
        ScriptedDialogs::show_warning(p, t, x);
        hook();
    }
    void show_error(QWidget* p, const QString& t, const QString& x) override {
        ScriptedDialogs::show_error(p, t, x);
        hook();
    }

private:
    void hook() {
        if (on_box) on_box(boxes.back());
    }
};

// Calls `action` with a window the moment a window with the given object name is shown.
class ShowWatcher : public QObject {
public:
    ShowWatcher(QString name, std::function<void(QWidget*)> action)
        : name_(std::move(name)), action_(std::move(action)) {
        qApp->installEventFilter(this);
    }
    ~ShowWatcher() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && action_ && watched->objectName() == name_ && watched->isWidgetType())
            action_(static_cast<QWidget*>(watched));
        return false;
    }
    void set_action(std::function<void(QWidget*)> action) { action_ = std::move(action); }

private:
    QString name_;
    std::function<void(QWidget*)> action_;
};

// Runs `action` once on the next widget called `name` to be shown, from the
// event loop that widget runs in (a modal dialog's own), not before it is up:
// the directory work before it runs event loops of its own.
inline void when_next_shown(const QString& name, const std::function<void(QWidget*)>& action) {
    auto fired = std::make_shared<bool>(false);
    auto* watcher = new ShowWatcher(name, {});
    watcher->set_action([watcher, fired, action](QWidget* shown) {
        if (*fired) return;
        *fired = true;
        watcher->deleteLater();
        QTimer::singleShot(0, [guarded = QPointer<QWidget>(shown), action] {
            if (guarded) action(guarded);
        });
    });
}

struct DetailRow {
    QString label, value, color;
};

// The label, value and value colour of every detail row below `body`, top to bottom.
inline std::vector<DetailRow> detail_rows(QWidget* parent) {
    std::vector<DetailRow> rows;
    for (auto* row : parent->findChildren<QWidget*>("detail_row")) {
        auto* name = row->findChild<QLabel*>("lbl_detail_name");
        auto* value = row->findChild<QLabel*>("lbl_detail_value");
        rows.push_back({name->text(), value->text(), value->palette().color(QPalette::WindowText).name()});
    }
    return rows;
}

inline std::vector<QString> list_lines(const QListWidget* list) {
    std::vector<QString> lines;
    for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text());
    return lines;
}

inline std::vector<QString> list_lines(const QAbstractItemView* view) {
    std::vector<QString> lines;
    const QAbstractItemModel* model = view->model();
    for (int i = 0; i < model->rowCount(); ++i) lines.push_back(model->index(i, 0).data().toString());
    return lines;
}

// GuiTest with HookedDialogs in place of the plain scripted ones; the
// connection fields are filled for the test domain controller.
class HookedGuiTest : public GuiTest {
protected:
    HookedDialogs boxes;

    void SetUp() override {
        start_app_with(boxes);
        boxes.boxes.clear();
        boxes.paths.clear();
        fill_connection();
    }

    void TearDown() override {
        for (auto* dialog : window->findChildren<QDialog*>()) dialog->close();
        GuiTest::TearDown();
    }

    // The action-log rows written so far, as stored.
    std::vector<std::string> rows() { return ActionLog::local(home_dir.path()).rows(); }
};

}  // namespace tavimor::testing
