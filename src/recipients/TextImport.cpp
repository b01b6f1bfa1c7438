#include "recipients/TextImport.h"

#include "common/Error.h"
#include "common/FileDialogs.h"
#include "common/TextLines.h"
#include "recipients/AbortFlag.h"
#include "recipients/AddressFileReader.h"
#include "recipients/RecipientCount.h"
#include "recipients/RecipientLists.h"
#include "recipients/RecipientsPage.h"
#include "recipients/TextExport.h"

#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace pelicast {

namespace {

// Runs f; an exception comes back as the text the user would see.
template<typename F>
std::optional<QString> errorOf(F &&f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return std::nullopt;
}

// Whether a file's first line is the header of the reasons export (TextExport::setWithReasons).
bool isCsvHeader(QByteArrayView line)
{
    return QString::fromUtf8(line).compare(QString::fromLatin1(TextExport::csvHeader()),
                                           Qt::CaseInsensitive)
           == 0;
}

} // namespace

// The address column of a CSV file (RFC 4180), taken a line at a time: the first field of
// each record, unquoted, the rest of the record left alone. A quoted address may hold a
// line break, which the reader has already taken out: it comes back as LF.
class CsvAddressColumn
{
public:
    // The address of the record that this line ends, or none while its field goes on. The
    // view lives until the next call.
    std::optional<QByteArrayView> take(QByteArrayView line)
    {
        if (!m_open) {
            if (!line.startsWith('"')) {
                const qsizetype comma = line.indexOf(',');
                return comma < 0 ? line : line.first(comma);
            }
            m_field.resize(0);
            m_open = true;
            line = line.sliced(1);
        } else {
            m_field.append('\n');
        }
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line[i] != '"') {
                m_field.append(line[i]);
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                m_field.append('"');
                ++i;
            } else {
                m_open = false; // what follows belongs to the other columns
                return QByteArrayView(m_field);
            }
        }
        return std::nullopt;
    }
    // The field the file ended inside, if any.
    std::optional<QByteArrayView> unfinished()
    {
        if (!m_open)
            return std::nullopt;
        m_open = false;
        return QByteArrayView(m_field);
    }

private:
    QByteArray m_field;
    bool m_open = false;
};

TextImport::TextImport(RecipientLists &lists, RecipientsPage &page, Prompts &prompts,
                       AbortFlag &abort, QObject *parent)
    : QObject(parent), m_lists(lists), m_page(page), m_prompts(prompts), m_abort(abort)
{
}

TextImport::~TextImport() = default;

QString TextImport::question()
{
    return QStringLiteral("Clear database before importing ?");
}

QString TextImport::statusText(qint64 linesRead, qint64 duplicates)
{
    // Set after every stored line, so built in one go: at most 20 digits per number.
    static constexpr std::string_view imported = "Imported: ";
    static constexpr std::string_view dublicates = " /Dublicates: ";
    char text[imported.size() + dublicates.size() + 2 * 20];
    char *end = text;
    end = std::copy(imported.begin(), imported.end(), end);
    end = std::to_chars(end, end + 20, linesRead).ptr;
    end = std::copy(dublicates.begin(), dublicates.end(), end);
    end = std::to_chars(end, end + 20, duplicates).ptr;
    return QString::fromLatin1(text, end - text);
}

bool TextImport::start()
{
    Q_ASSERT(!m_running);
    bool fileChosen = false; // from here on, openFile() reports the end itself
    bool opened = false;
    const std::optional<QString> error = errorOf([&] {
        // Keeping All is the default answer; an empty All is not asked about.
        const Answer answer = m_lists.MainTable.count() == 0
                                  ? Answer::No
                                  : m_prompts.warningYesNoCancel(question(), Answer::No);
        if (answer == Answer::Cancel)
            return;
        const bool emptied = answer == Answer::Yes;
        if (emptied)
            m_lists.MainTable.EmptyList();
        const std::optional<QString> path = m_prompts.openFile(fileDialogs().ImportDlg);
        if (!path || !QFileInfo::exists(*path)) {
            if (emptied)
                refreshRecipientCount(m_lists, m_page);
            return;
        }
        fileChosen = true;
        opened = openFile(*path);
    });
    if (!fileChosen)
        end(error);
    return opened;
}

bool TextImport::openFile(const QString &path)
{
    m_linesRead = 0;
    m_duplicates = 0;
    m_atFirstLine = true;
    m_csv.reset();
    m_running = true;
    m_lists.DataSource1.setViewLinkEnabled(false);
    // The lines take their places in All together when the import ends, not one by one.
    m_lists.MainTable.beginBulkAppend();
    const std::optional<QString> error =
        errorOf([&] { m_reader = std::make_unique<AddressFileReader>(path); });
    if (error) {
        finish(error);
        return false;
    }
    m_page.setAbortButtonVisible(true);
    scheduleSlice();
    return true;
}

void TextImport::scheduleSlice()
{
    QMetaObject::invokeMethod(this, &TextImport::readSlice, Qt::QueuedConnection);
}

void TextImport::readSlice()
{
    if (!m_running)
        return;
    RecipientList &all = m_lists.MainTable;
    bool sliceUsedUp = false;
    m_slice.start();
    // Stores one entry; true when the slice's time is up.
    auto store = [&](QByteArrayView address) {
        ++m_linesRead;
        if (all.findAddressUtf8(address)) {
            ++m_duplicates;
            return false;
        }
        all.appendAddressUtf8(address);
        m_page.setStatusText(statusText(m_linesRead, m_duplicates));
        return m_slice.hasExpired(SliceMilliseconds);
    };
    const std::optional<QString> error = errorOf([&] {
        while (!m_reader->atEnd()) {
            if (m_abort.takeRequest())
                return;
            QByteArrayView line = m_reader->readLine();
            if (m_atFirstLine) {
                m_atFirstLine = false;
                if (isCsvHeader(line)) {
                    m_csv = std::make_unique<CsvAddressColumn>();
                    continue;
                }
            }
            if (m_csv) {
                const std::optional<QByteArrayView> address = m_csv->take(line);
                if (!address)
                    continue;
                line = *address;
            }
            if (store(line)) {
                sliceUsedUp = true;
                return;
            }
        }
        if (m_csv) {
            if (const std::optional<QByteArrayView> address = m_csv->unfinished())
                store(*address);
        }
    });
    if (sliceUsedUp && !error)
        scheduleSlice();
    else
        finish(error);
}

void TextImport::finish(std::optional<QString> error)
{
    m_running = false;
    m_page.setAbortButtonVisible(false);
    m_page.setStatusText(QString());
    const std::optional<QString> placeError =
        errorOf([&] { m_lists.MainTable.endBulkAppend(); });
    if (!error)
        error = placeError;
    m_lists.DataSource1.setViewLinkEnabled(true);
    if (m_reader) {
        const std::optional<QString> closeError = errorOf([&] { m_reader->close(); });
        if (!error)
            error = closeError;
        m_reader.reset();
    }
    const std::optional<QString> refreshError =
        errorOf([&] { refreshRecipientCount(m_lists, m_page); });
    end(error ? error : refreshError);
}

void TextImport::end(const std::optional<QString> &error)
{
    if (error)
        Q_EMIT failed(*error);
    Q_EMIT finished();
}

} // namespace pelicast
