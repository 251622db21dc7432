#pragma once

#include <QLineEdit>

// A name field that, when it receives focus, selects its text up to but not including the file
// name's extension ("report" of "report.pdf", "archive.tar" of "archive.tar.gz"), so typing
// replaces the name and keeps the type. A name without an extension is selected whole.
class FilenameTextField : public QLineEdit
{
    Q_OBJECT
public:
    explicit FilenameTextField(QWidget *parent = nullptr);
    explicit FilenameTextField(const QString &text, QWidget *parent = nullptr);

    // Length of the part of `name` before its extension: the position of the last period, unless
    // that period starts the name (".bashrc") or ends it ("notes."), in which case the whole length.
    static qsizetype baseNameLength(const QString &name);

    // Applies the focus selection now.
    void selectName();

protected:
    void focusInEvent(QFocusEvent *event) override;
    // Whether the focus selection stops before the extension; otherwise the whole text is selected.
    virtual bool selectsUpToExtension() const { return true; }

private:
    bool m_hadFocus = false;
};
