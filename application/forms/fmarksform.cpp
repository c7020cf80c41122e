#include "forms/fmarksform.h"

FmarksForm::FmarksForm(int, QWidget *parent)
    : QWidget(parent)
{
}

void FmarksForm::refresh(uint, const QStringList &) { }

void FmarksForm::refreshActPosFmarks(uint) { }

void FmarksForm::refreshStore(const QString &) { }
