#pragma once
// Every standard box and every file or folder dialog of the program goes
// through this interface, so that tests can run whole operations headless
// and assert each box's exact text.
#include <QString>

class QWidget;

namespace tavimor {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
    // True for Yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // True for Retry.
    virtual bool ask_retry_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
    // Empty text when the operator cancels.
    virtual QString open_file(QWidget* parent, const QString& title, const QString& filter) = 0;
    virtual QString save_file(QWidget* parent, const QString& title, const QString& suggested_name,
                              const QString& filter) = 0;
    virtual QString choose_folder(QWidget* parent, const QString& title) = 0;
};

// The system's own boxes and file dialogs.
class QtDialogs : public Dialogs {
public:
    void show_info(QWidget* parent, const QString& title, const QString& text) override;
    void show_warning(QWidget* parent, const QString& title, const QString& text) override;
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_retry_cancel(QWidget* parent, const QString& title, const QString& text) override;
    QString open_file(QWidget* parent, const QString& title, const QString& filter) override;
    QString save_file(QWidget* parent, const QString& title, const QString& suggested_name,
                      const QString& filter) override;
    QString choose_folder(QWidget* parent, const QString& title) override;
};

}  // namespace tavimor
