#pragma once
// The user and group search pickers: a modal dialog that searches the
// directory while the operator types and writes the picked name into a field.
#include <QDialog>
#include <QPointer>
#include <memory>
#include <vector>

#include "directory/directory_connection.h"
#include "directory/picker_logic.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QTimer;

namespace tavimor {

class SearchPicker : public QDialog {
    Q_OBJECT
public:
    // Takes the open connection and keeps it until the picker closes.
    SearchPicker(QWidget* parent, pickers::SearchKind kind, std::unique_ptr<DirectoryConnection> conn,
                 std::string search_base, QLineEdit* target);
    ~SearchPicker() override;

    // The picker's connection while it is open; null once it has closed.
    DirectoryConnection* connection() const { return conn_.get(); }
    const std::string& search_base() const { return base_; }

    // Searches for the typed text now (typing searches after a short pause).
    void look_up();
    void select();
    void done(int result) override;

private:
    void list_matches();
    void close_connection();

    pickers::SearchKind kind_;
    std::unique_ptr<DirectoryConnection> conn_;
    std::string base_;
    QPointer<QLineEdit> target_;
    QLineEdit* txt_search_ = nullptr;
    QLabel* lbl_status_ = nullptr;
    QListWidget* lst_results_ = nullptr;
    QTimer* pending_search_ = nullptr;
    std::vector<QString> result_names_;
    bool searching_ = false;
    bool search_again_ = false;
};

}  // namespace tavimor
