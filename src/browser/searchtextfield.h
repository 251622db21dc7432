#pragma once

#include <QLineEdit>

// The search field: Down moves the focus to the outline, Escape asks to close the search. It
// accepts keyboard focus only while `canBecomeFirstResponder` is true.
class SearchTextField : public QLineEdit
{
    Q_OBJECT
public:
    explicit SearchTextField(QWidget *parent = nullptr);

    void setCanBecomeFirstResponder(bool can);
    bool canBecomeFirstResponder() const { return m_canBecomeFirstResponder; }

signals:
    void downPressed();
    void escapePressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    bool m_canBecomeFirstResponder = true;
};
