#ifndef SHOWACTS_H
#define SHOWACTS_H

#include <QWidget>

class QStandardItemModel;

// The acts tab. Placeholder with the tab's interface until the tab itself
// arrives.
class ShowActs : public QWidget
{
    Q_OBJECT

public:
    explicit ShowActs(QWidget *parent = nullptr);

signals:
    void needDeleteAct(quint32 idAct);
    void needShowFmarks(quint32 idActPos);

public slots:
    // Reads every act again.
    void refresh();

private:
    QStandardItemModel *m_model;
};

#endif // SHOWACTS_H
