/*
 * Imports a CSV spreadsheet into a recipient list: AddressFileReader hands out lines, CsvReader
 * turns them into rows, and two lambdas act on those rows. startColumns runs once, when the header
 * first becomes known, and maps each column to an existing or newly added String field. store then
 * adds each row's address and its non-empty cell values. After the whole file is read, every
 * mapped field is widened to its longest value and the layout is written back.
 */
#include "recipients/CsvImport.h"

#include "common/Error.h"
#include "recipients/AddressFileReader.h"
#include "recipients/CsvReader.h"
#include "recipients/RecipientList.h"

#include <QList>
#include <QVariant>

#include <algorithm>
#include <vector>

namespace pelicast {

CsvImportCounts importCsvFile(RecipientList &list, const QString &path,
                              const CsvImportOptions &options)
{
    CsvImportCounts counts;
    // Lines longer than MaxCsvLineBytes come back cut, and the lineCut check below turns that into
    // an error rather than a silently short row.
    AddressFileReader reader(path, MaxCsvLineBytes);
    CsvReader csv(options.delimiter);
    int addressColumn = -1;
    std::vector<int> fieldOf;       // per column: the list's field, -1 for the address
    std::vector<qsizetype> longest; // per column: the longest value, in characters

    const auto startColumns = [&] {
        addressColumn = csv.addressColumn(options.addressColumn);
        const std::vector<QString> &header = csv.header();
        fieldOf.assign(header.size(), -1);
        // Starting at 1 means a column whose cells are all empty still asks for a size of at least
        // one.
        longest.assign(header.size(), 1);
        for (size_t c = 0; c < header.size(); ++c) {
            if (int(c) == addressColumn)
                continue;
            int field = list.fieldIndex(header[c]);
            if (field < 0) {
                FieldDefinition definition;
                definition.name = definition.displayName = header[c];
                definition.typeName = QStringLiteral("String");
                list.addField(definition);
                // The index assumes that addField appended the new field at the end of the layout.
                field = int(list.layout().fields.size()) - 1;
            }
            fieldOf[c] = field;
        }
    };
    const auto store = [&](const CsvReader::Row &row) {
        ++counts.rows;
        const QByteArray address = row.cells[size_t(addressColumn)].trimmed();
        if (address.isEmpty()) {
            ++counts.withoutAddress;
            return;
        }
        // The cut key, not the full address, is what is looked up, appended and given the values,
        // so two addresses that agree up to the list's length count as duplicates.
        const QByteArrayView key = RecipientList::cutAddressUtf8(address);
        if (list.findAddressUtf8(key)) {
            ++counts.duplicates;
            return;
        }
        list.appendAddressUtf8(key);
        QList<std::pair<int, QVariant>> values;
        for (size_t c = 0; c < row.cells.size(); ++c) {
            if (fieldOf[c] < 0 || row.cells[c].isEmpty())
                continue;
            const QString value = QString::fromUtf8(row.cells[c]);
            longest[c] = std::max(longest[c], value.size());
            values.append({fieldOf[c], value});
        }
        if (!values.isEmpty())
            list.setFieldValues(key, values);
    };

    while (!reader.atEnd()) {
        const QByteArrayView line = reader.readLine();
        if (reader.lineCut())
            throw Error(QStringLiteral("Line %1 is longer than %2 bytes")
                            .arg(csv.linesRead() + 1)
                            .arg(MaxCsvLineBytes));
        const std::optional<CsvReader::Row> row = csv.addLine(line);
        // This is checked after every line because the header may run over several lines inside
        // quotes; addressColumn stays -1 until the header is known.
        if (addressColumn < 0 && csv.hasHeader())
            startColumns();
        if (row)
            store(*row);
    }
    const std::optional<CsvReader::Row> last = csv.finish();
    if (addressColumn < 0 && csv.hasHeader()) // a header the file ended inside
        startColumns();
    if (last)
        store(*last);
    reader.close();
    if (addressColumn < 0)
        throw Error(QStringLiteral("The file has no header row"));

    // Each field as large as its longest value.
    ListLayout layout = list.layout();
    for (size_t c = 0; c < fieldOf.size(); ++c) {
        if (fieldOf[c] < 0)
            continue;
        FieldDefinition &field = layout.fields[size_t(fieldOf[c])];
        // For example, a column whose longest value is 37 characters widens a 20-character field
        // to 37, while a field already wider keeps its size.
        field.size = std::max(field.size, qint32(longest[c]));
        field.displayWidth = field.size;
    }
    list.setLayout(std::move(layout));
    counts.latin1Lines = reader.latin1Lines();
    return counts;
}

} // namespace pelicast
