#ifndef FMARKSFORM_H
#define FMARKSFORM_H

#include <QStringList>
#include <QWidget>

// The excise marks of one position. Placeholder with the form's interface
// until the form itself arrives.
class FmarksForm : public QWidget
{
    Q_OBJECT

public:
    enum Kind : int { ViewingKind = 1, ScanningKind = 2 };

    FmarksForm(int kind, QWidget *parent = nullptr);

public slots:
    void refresh(uint idPos, const QStringList &scanned = QStringList());
    void refreshActPosFmarks(uint idPos);
    void refreshStore(const QString &formb);
};

#endif // FMARKSFORM_H
