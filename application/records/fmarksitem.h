#ifndef FMARKSITEM_H
#define FMARKSITEM_H

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QXmlStreamReader>

// The excise marks that EGAIS holds for one form-B registration, as the UTM
// returns them in its rest-barcodes reply.
class FMarksItem
{
public:
    FMarksItem();

    bool operator==(const FMarksItem &other) const;
    bool operator!=(const FMarksItem &other) const { return !(*this == other); }

    QDateTime restsDate() const { return m_restsDate; }
    void setRestsDate(const QDateTime &value) { m_restsDate = value; }
    QString formBRegId() const { return m_formBRegId; }
    void setFormBRegId(const QString &value) { m_formBRegId = value; }
    QStringList marks() const { return m_marks; }
    void setMarks(const QStringList &value) { m_marks = value; }

    // Reads a rest-barcodes reply up to the end of its Document element, or
    // to the end of the text. A reply that is not well-formed keeps what was
    // read before the fault, which is logged.
    static FMarksItem fromXml(QXmlStreamReader &reader);

    QVariantMap toVariantMap() const;

private:
    QDateTime m_restsDate;
    QString m_formBRegId;
    QStringList m_marks;
};

Q_DECLARE_METATYPE(FMarksItem)

#endif // FMARKSITEM_H
