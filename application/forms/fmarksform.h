#ifndef FMARKSFORM_H
#define FMARKSFORM_H

#include "records/scanbuffer.h"
#include "records/waybillpositionitem.h"

#include <QStringList>
#include <QWidget>

class ActFMarksTableModel;
class ProductItem;

namespace Ui {
class FmarksForm;
}

// The excise marks of one position: of a waybill, of an act or of the stock.
// The viewing kind only lists them. The scanning kind settles, against a
// received waybill position, which of its marks go into a waybill act: the
// user scans (or adds) marks and chooses whether they are the marks that
// arrived (difference mode: the marks not entered are missing) or the marks
// that did not (direct mode: the marks entered are missing). The form stores
// nothing; its caller takes the entered and missing marks.
class FmarksForm : public QWidget
{
    Q_OBJECT

public:
    enum Kind : int { ViewingKind = 1, ScanningKind = 2 };
    enum Mode : int { DirectMode = 0, DiffMode = 1 };

    explicit FmarksForm(int kind, QWidget *parent = nullptr);
    ~FmarksForm() override;

    QStringList enteredMarks() const { return m_entered; }
    // What the entered marks are: those that arrived or those that did not.
    int mode() const { return m_mode; }
    // Starts in that mode, its button checked, as a click on it would.
    void chooseMode(int mode);
    QStringList missingMarks() const { return m_missing; }
    // Replace the lists without redrawing.
    void setEnteredMarks(const QStringList &marks) { m_entered = marks; }
    void setMissingMarks(const QStringList &marks) { m_missing = marks; }

signals:
    void ok();
    void cancel();

public slots:
    // A waybill position, with the marks entered for it at an earlier run.
    void refresh(uint idPos, const QStringList &scanned = QStringList());
    // An act position; the entered marks stay.
    void refreshActPosFmarks(uint idPos);
    // The stock position of a form-B registration id; the entered marks stay.
    void refreshStore(const QString &formb);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void addMark(const QString &mark);
    void rbDiffModeClicked();
    void rbDirectModeClicked();
    void okClicked();
    void on_aAddAllMarks_triggered();
    void on_aDelMark_triggered();
    void on_aDelAll_triggered();

private:
    void setMode(int mode);
    void showDirectMode();
    void showDiffMode();
    void showCounters(const QString &scannedColor);
    void showPosition(const QString &name, const ProductItem &product);
    static void warn(const QString &text);

    Ui::FmarksForm *ui;
    int m_kind;
    int m_mode = DiffMode;
    WaybillPositionItem m_position;
    QStringList m_document;
    QStringList m_entered;
    QStringList m_missing;
    QStringList m_empty;
    ScanBuffer m_scan;
    ActFMarksTableModel *m_model;
};

#endif // FMARKSFORM_H
