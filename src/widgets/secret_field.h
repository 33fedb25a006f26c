#pragma once
// A read-only field that shows a secret (a generated or a LAPS password). Its
// text can be selected and copied, but every copy (Ctrl+C, Ctrl+Insert, the
// context menu's Copy) goes through copy_secret_to_clipboard, marked and
// taken off again, and selecting never fills the X11 primary selection,
// which has neither. While it masks its text (echo mode Password) nothing
// can be copied from it at all.
#include <QLineEdit>
#include <functional>

namespace tavimor {

class SecretField : public QLineEdit {
public:
    explicit SecretField(QWidget* parent = nullptr);
    SecretField(const QString& text, QWidget* parent);

    // Copies the selected text as a secret; nothing when none is selected
    // or the text is masked.
    void copy_selection() const;
    // Called after each copy the field makes (a window that keeps an audit
    // trail of who copied what).
    void on_copied(std::function<void()> copied) { on_copied_ = std::move(copied); }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void drop_primary_selection() const;
    std::function<void()> on_copied_;
};

}  // namespace tavimor
