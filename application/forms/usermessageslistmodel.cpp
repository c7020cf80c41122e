#include "forms/usermessageslistmodel.h"

#include "common/richtextresources.h"

#include <QPixmap>

UserMessagesListModel::UserMessagesListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int UserMessagesListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_messages.size();
}

QVariant UserMessagesListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_messages.size())
        return QVariant();
    const UserMessageItem &item = m_messages.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return m_displayTexts.at(index.row());
    case Qt::DecorationRole: {
        const QString picture = pictureOf(item.kind());
        return picture.isEmpty() ? QPixmap() : QPixmap(picture);
    }
    default:
        return QVariant();
    }
}

void UserMessagesListModel::setMessages(const UserMessagesList &messages)
{
    // A reset, not a layout change: the row count changes, and a view's
    // current row may lie past the new end.
    beginResetModel();
    m_messages = messages;
    // Each body read once, not on every paint and size of its row.
    m_displayTexts.clear();
    m_displayTexts.reserve(messages.size());
    for (const UserMessageItem &item : messages)
        m_displayTexts << displayText(item);
    endResetModel();
}

QString UserMessagesListModel::displayText(const UserMessageItem &item)
{
    // A body without markup is shown as the server wrote it: its "&", "<"
    // and line breaks as they are.
    // The bounds of what is read as markup hold for the body as the news
    // strip reads it, and for the author's name on its own.
    QString body = item.body();
    if (!isMarkup(body)) {
        // Laid out whole, a text past the bound would hold the window as
        // long as markup would; it is cut as the markup's text is.
        body = cutToRichTextLength(body).toHtmlEscaped();
        body.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    } else {
        body = withoutResourceReferences(body);
    }
    // All three in one pass: a "%1" in the author's name or the body stays
    // as it came instead of taking the next value. The name goes inside the
    // bold: a level less for its own.
    return QStringLiteral("<i>%1</i>, автор: <b>%2</b><br>%3")
        .arg(item.date().toString(QStringLiteral("dd.MM.yyyy hh:mm")),
             withoutResourceReferences(item.userFromName(), MaxRichTextDepth - 1), body);
}

QString UserMessagesListModel::pictureOf(int kind)
{
    switch (kind) {
    case 0:
        return QStringLiteral(":/images/msg_info");
    case 1:
        return QStringLiteral(":/images/msg_warning");
    case 2:
        return QStringLiteral(":/images/msg_critical");
    case 3:
        return QStringLiteral(":/images/refresh");
    default:
        return QString();
    }
}
