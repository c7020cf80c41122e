#ifndef STATUSMESSAGELABEL_H
#define STATUSMESSAGELABEL_H

#include <QLabel>

// The latest service message in the status bar: one line, cut to the width
// the bar gives it, however long or many-lined the text from outside (the
// UTM explains a refusal with whole error pages). Its size never follows the
// text beyond one line's height and the message's own width, and it may be
// narrowed to nothing, so the window never grows with it. text() is the
// whole message; the tool tip shows a bounded part of it.
class StatusMessageLabel : public QLabel
{
    Q_OBJECT
    // The line as it is painted at the present width.
    Q_PROPERTY(QString shownText READ shownText)

public:
    explicit StatusMessageLabel(QWidget *parent = nullptr);

    void setMessage(const QString &text);
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The message with its line breaks and runs of spaces as single spaces.
    QString oneLine() const;
    QRect textArea() const;
};

#endif // STATUSMESSAGELABEL_H
