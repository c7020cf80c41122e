#ifndef COLUMNWIDTHS_H
#define COLUMNWIDTHS_H

#include <QList>
#include <QPair>

class QFont;
class QPaintDevice;
class QTableView;

// The lists' column widths are given in pixels for the small default face
// of the system the program was made for; under a larger face the same
// pixels hold fewer characters and the lists cut their dates and names.
// This turns such a width into the view's own: scaled by the view's font
// (on the view's screen) against that reference face, and never narrower
// than the column's header needs to show its title whole. The user may
// still resize the columns; hidden columns stay hidden.
class ColumnWidths
{
public:
    // The reference face: 8-point sans-serif at 96 dpi (MS Shell Dlg,
    // Windows' dialog face). Its average character width, measured as
    // charWidth() does, is 6 pixels.
    static constexpr int ReferenceCharWidth = 6;

    // Measures the view's font once.
    explicit ColumnWidths(QTableView *view);

    // The average character width of the font on the device: the mean
    // advance of the 52 Latin letters, as Windows measures its dialog
    // units. Whole pixels, so that a face that matches the reference gets
    // the given widths exactly; rounded up, so that a face a little wider
    // than a whole number is never given less room than it needs.
    static int charWidth(const QFont &font, const QPaintDevice *device);
    // A reference width for a face of the given average character width.
    static int scaled(int width, int charWidth);

    // What set() gives the column for a reference width.
    int width(int column, int referenceWidth) const;

    void set(int column, int referenceWidth) const;
    // Pairs of column and reference width.
    void set(const QList<QPair<int, int>> &widths) const;
    // The reference widths of consecutive columns from the first one on.
    void setFrom(int firstColumn, const QList<int> &widths) const;

private:
    QTableView *m_view;
    int m_charWidth;
};

#endif // COLUMNWIDTHS_H
