// Messages of the maker's server's document channel: the first line of the
// input is the msgType header (none when the input has no line break), the
// rest the body. Status messages and unknown types go through the document
// handler; external commands are made and read, never run.

#include "fuzzsupport.h"

#include "commands/extcommand.h"
#include "transport/docsstomphandler.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(Fuzz::bytes(data, size));
    const int lineEnd = input.indexOf(QLatin1Char('\n'));
    QVariantMap headers;
    QString body = input;
    if (lineEnd >= 0) {
        headers.insert(QStringLiteral("msgType"), input.left(lineEnd));
        body = input.mid(lineEnd + 1);
    }

    if (headers.value(QStringLiteral("msgType")).toString() == QLatin1String("externalCommand")) {
        const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8());
        std::unique_ptr<ExtCommand> command(
            ExtCommand::create(document.object().toVariantMap(), nullptr));
        if (command) {
            command->parseParams();
            command->data();
            const QVariantMap reply = command->response().toVariantMap();
            if (reply.size() != 6)
                std::abort();
            DocsStompHandler::mapToJson(reply);
        }
        return 0;
    }

    DocsStompHandler handler;
    handler.messageReceived(QString(), headers, body);
    return 0;
}
