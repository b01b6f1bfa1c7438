#include "recipients/TextExport.h"

#include "common/FileDialogs.h"
#include "common/SaveTarget.h"
#include "recipients/AbortFlag.h"
#include "recipients/IoError.h"
#include "recipients/ListReasons.h"
#include "recipients/RecipientLists.h"
#include "recipients/RecordFields.h"
#include "recipients/RecipientsPage.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <vector>

namespace pelicast {

namespace {

constexpr qsizetype ChunkSize = 256 * 1024;

// The system's error number behind a failed QSaveFile call. Call right after the call:
// Qt leaves the number of the failing system call in errno.
int systemErrorOf(const QFileDevice &file, int savedErrno)
{
    if (savedErrno != 0)
        return savedErrno;
    if (file.error() == QFileDevice::ResourceError)
        return ENOSPC;
    if (QFileInfo(file.fileName()).isDir())
        return EISDIR;
    return EIO;
}

void writeChunk(QFileDevice &file, QByteArray &chunk)
{
    if (chunk.isEmpty())
        return;
    errno = 0;
    const qint64 written = file.write(chunk);
    if (written != chunk.size()) {
        const int saved = errno;
        // A write that stores fewer bytes than given without a reason is a full disk.
        throw ioError(written >= 0 && saved == 0 ? ENOSPC : systemErrorOf(file, saved),
                      FileAction::Create);
    }
    chunk.resize(0);
}

// One field of a CSV record (RFC 4180), quoted only when it must be.
void appendCsvField(QByteArray &out, QByteArrayView field)
{
    const bool plain = std::none_of(field.begin(), field.end(), [](char c) {
        return c == ',' || c == '"' || c == '\r' || c == '\n';
    });
    if (plain) {
        out.append(field);
        return;
    }
    out.append('"');
    for (char c : field) {
        if (c == '"')
            out.append('"');
        out.append(c);
    }
    out.append('"');
}

// The reason and failure columns of a record: ",<reason>,permanent" or ",," for none.
void appendCsvReason(QByteArray &out, const std::optional<StoredReason> &reason)
{
    out.append(',');
    if (reason) {
        appendCsvField(out, reason->text.toUtf8());
        out.append(reason->permanent ? ",permanent" : ",temporary");
    } else {
        out.append(',');
    }
}

// A file written in place whose old content could not be put back after a failure keeps
// it beside itself: the error says where.
QString withKeptCopy(const QString &text, const SaveTarget &target)
{
    if (target.keptCopy().isEmpty())
        return text;
    return text + QStringLiteral(". The old content is kept in \"%1\"")
                      .arg(QDir::toNativeSeparators(target.keptCopy()));
}

} // namespace

TextExport::TextExport(RecipientLists &lists, RecipientsPage &page, Prompts &prompts,
                       AbortFlag &abort)
    : m_lists(lists), m_page(page), m_prompts(prompts), m_abort(abort)
{
}

void TextExport::run()
{
    const std::optional<QString> path = m_prompts.saveFile(fileDialogs().ExportDlg);
    if (!path)
        return;
    RecipientList *list = m_lists.byTab(m_page.selectedListTab());
    writeList(list ? *list : m_lists.MainTable, *path);
}

void TextExport::writeList(RecipientList &list, const QString &path)
{
    RecipientListModel &viewLink = m_lists.viewLinkOf(list);
    m_page.setProgressMaximum(list.AddressCount());

    SaveTarget target(path);
    QFileDevice &file = target.device();
    errno = 0;
    if (!target.open()) {
        const int saved = errno;
        m_page.setAbortButtonVisible(false);
        if (saved == ELOOP) // the one refusal that says which name, as it is not the folder's
            throw Error(QStringLiteral("Invalid filename: \"%1\" is a loop of symbolic links")
                            .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())));
        throw ioError(systemErrorOf(file, saved), FileAction::Create);
    }
    m_page.setAbortButtonVisible(true);

    std::exception_ptr error;
    try {
        list.GoFirst();
        m_page.setProgressPosition(0);
        viewLink.setViewLinkEnabled(false);
        QByteArray chunk;
        chunk.reserve(ChunkSize + 2 * 1024);
        const bool csv = m_withReasons || m_withFields;
        std::vector<int> fields; // the list's fields other than the address, in order
        if (m_withFields)
            for (int f = 0; f < int(list.layout().fields.size()); ++f)
                if (f != list.layout().addressField)
                    fields.push_back(f);
        if (csv) {
            chunk.append(csvAddressColumn());
            for (int f : fields) {
                chunk.append(',');
                appendCsvField(chunk, list.layout().fields[size_t(f)].name.toUtf8());
            }
            if (m_withReasons)
                chunk.append(csvReasonColumns());
            chunk.append("\r\n", 2);
        }
        while (!list.AtEnd()) {
            if (m_abort.takeRequest())
                break;
            const int row = list.currentRow();
            if (csv) {
                appendCsvField(chunk, list.addressUtf8At(row));
                for (int f : fields) {
                    chunk.append(',');
                    appendCsvField(chunk,
                                   RecordFields::displayText(list.fieldValue(row, f)).toUtf8());
                }
                if (m_withReasons)
                    appendCsvReason(chunk, ListReasons::reasonAt(list, row));
                chunk.append("\r\n", 2);
            } else {
                chunk.append(list.addressUtf8At(row));
                chunk.append("\r\n", 2);
            }
            if (chunk.size() >= ChunkSize)
                writeChunk(file, chunk);
            list.GoNext();
            m_page.setProgressPosition(list.RecordPosition());
        }
        writeChunk(file, chunk);
    } catch (...) {
        error = std::current_exception();
    }

    list.GoFirst();
    m_page.setProgressPosition(0);
    viewLink.setViewLinkEnabled(true);

    m_page.setAbortButtonVisible(false);
    if (error) {
        target.cancel(); // the old file stays, or its old content is put back
        if (!target.keptCopy().isEmpty())
            throw Error(withKeptCopy(errorText(error), target));
        std::rethrow_exception(error);
    }
    errno = 0;
    if (!target.commit()) {
        const int saved = errno;
        throw Error(withKeptCopy(ioErrorText(systemErrorOf(file, saved), FileAction::Create),
                                 target));
    }
}

} // namespace pelicast
