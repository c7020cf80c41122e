#ifndef INFORMAITEM_H
#define INFORMAITEM_H

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// What form A ("Справка А") of an act line states: the quantity, the bottling
// date, the TTN the goods came with and their fixation in EGAIS.
class InformAItem
{
public:
    InformAItem();

    bool operator==(const InformAItem &other) const;
    bool operator!=(const InformAItem &other) const { return !(*this == other); }

    quint32 quantity() const { return m_quantity; }
    void setQuantity(const quint32 &value) { m_quantity = value; }
    QDate bottlingDate() const { return m_bottlingDate; }
    void setBottlingDate(const QDate &value) { m_bottlingDate = value; }
    QString ttnNumber() const { return m_ttnNumber; }
    void setTtnNumber(const QString &value) { m_ttnNumber = value; }
    QDate ttnDate() const { return m_ttnDate; }
    void setTtnDate(const QDate &value) { m_ttnDate = value; }
    QString egaisFixNumber() const { return m_egaisFixNumber; }
    void setEgaisFixNumber(const QString &value) { m_egaisFixNumber = value; }
    QDate egaisFixDate() const { return m_egaisFixDate; }
    void setEgaisFixDate(const QDate &value) { m_egaisFixDate = value; }

    // The content lines of the form-A element (prefix `iab`) of the first and
    // the second document formats, which are the same. The quantity, bottling
    // date and TTN lines are always written; the fixation lines only when set.
    QStringList toXml() const;
    QStringList toXml_v2() const;

    // Keys "qty", "bottlingDate", "ttnNumber", "ttnDate", "egaisFixNumber",
    // "egaisFixDate"; dates as "yyyy-MM-dd", empty when null. The reader takes
    // the keys the map holds.
    QVariantMap toVariantMap() const;
    void fromVariantMap(const QVariantMap &map);

private:
    quint32 m_quantity;
    QDate m_bottlingDate;
    QString m_ttnNumber;
    QDate m_ttnDate;
    QString m_egaisFixNumber;
    QDate m_egaisFixDate;
};

#endif // INFORMAITEM_H
