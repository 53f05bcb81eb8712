/*
 * Turns Markdown text into a paged A4 PDF by way of one QTextDocument, which is styled in place
 * and then drawn page by page onto a QPdfWriter. RenderMarkdownToPdf drives the work: it reads the
 * text, checks the font, opens the output and lets Qt parse the Markdown, after which the helpers
 * restyle blocks, tables and images. Styling has to be finished before the pages are counted,
 * because it moves the page breaks. Failures raise TRenderError, and the target file is replaced
 * only by the commit at the end.
 */
#include "MarkdownPdfUnit.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace kiv {

namespace {

// Text layout lengths (paddings, image sizes) are given in pixels of a 96 dpi screen and
// scaled to the PDF's resolution by Qt.
constexpr int LayoutDpi = 96;
constexpr int PdfDpi = 300;

QString ReadUtf8(const QString& Path)
{
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly))
        throw TRenderError(QStringLiteral("Не удалось прочитать %1: %2").arg(Path, file.errorString()));
    return QString::fromUtf8(file.readAll());
}

// The font file is registered before the family is looked up, so a family that only this file
// provides passes the check. A file that loads but holds some other family does not help:
// Job.FontFamily must still be found.
QFont BodyFont(const TPdfJob& Job)
{
    if (!Job.FontFile.isEmpty() && QFontDatabase::addApplicationFont(Job.FontFile) < 0)
        throw TRenderError(QStringLiteral("Не удалось загрузить шрифт из %1").arg(Job.FontFile));
    // Without the family Qt would silently substitute one that may lack Cyrillic.
    if (!QFontDatabase::families().contains(Job.FontFamily))
        throw TRenderError(QStringLiteral("Шрифт \"%1\" не установлен (пакет fonts-dejavu-core) "
                                          "и не задан файлом шрифта")
                               .arg(Job.FontFamily));
    QFont font(Job.FontFamily);
    font.setPointSizeF(Job.FontPointSize);
    return font;
}

// Each block starts from a copy of its own format, because setBlockFormat replaces the whole of
// it: list indents and the fence property that the neighbour checks read have to survive.
void StyleBlocks(QTextDocument& Document)
{
    QTextCursor cursor(&Document);
    for (QTextBlock block = Document.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        if (format.hasProperty(QTextFormat::BlockCodeFence)) {
            format.setBackground(QColor(0xF0, 0xF0, 0xF0));
            format.setLeftMargin(std::max(format.leftMargin(), 8.0));
            format.setTopMargin(0);
            format.setBottomMargin(0);
        } else if (format.headingLevel() > 0) {
            format.setTopMargin(format.headingLevel() <= 2 ? 14 : 10);
            format.setBottomMargin(6);
        } else if (!block.text().contains(QChar::ObjectReplacementCharacter)) {
            // Airier lines for text; a picture's line would only grow a gap below it.
            format.setLineHeight(115, QTextBlockFormat::ProportionalHeight);
        }
        // A listing's grey background would cover its own margins: the space around it belongs
        // to its neighbours.
        if (!format.hasProperty(QTextFormat::BlockCodeFence)) {
            // The larger margin wins: a level 3 heading after a listing goes from 10 to 14, while
            // a level 1 heading keeps its 14. At either end of the document the neighbour is an
            // invalid block, whose default format has no fence property.
            if (block.previous().blockFormat().hasProperty(QTextFormat::BlockCodeFence))
                format.setTopMargin(std::max(format.topMargin(), 14.0));
            if (block.next().blockFormat().hasProperty(QTextFormat::BlockCodeFence))
                format.setBottomMargin(std::max(format.bottomMargin(), 10.0));
        }
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
        // block.length() counts the paragraph separator, so one is taken off to select the text
        // alone. Merging the colour keeps the heading's size and weight.
        if (format.headingLevel() > 0) {
            // Headings in the same dark blue as the window's section labels.
            cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
            QTextCharFormat heading;
            heading.setForeground(QColor(0x10, 0x2A, 0x80));
            cursor.mergeCharFormat(heading);
        }
    }
}

// Goes depth first, so tables nested inside other tables are found too. The document keeps
// ownership of the pointers.
void CollectTables(QTextFrame* Frame, std::vector<QTextTable*>& Tables)
{
    for (QTextFrame* child : Frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child))
            Tables.push_back(table);
        CollectTables(child, Tables);
    }
}

void StyleTables(QTextDocument& Document)
{
    std::vector<QTextTable*> tables;
    CollectTables(Document.rootFrame(), tables);
    for (QTextTable* table : tables) {
        QTextTableFormat format = table->format();
        format.setBorder(0.5);
        format.setBorderBrush(QColor(0x80, 0x80, 0x80));
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setCellPadding(4);
        format.setCellSpacing(0);
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        // A table that runs over a page break repeats its first row on the next page; the shading
        // of row 0 below marks that same row.
        format.setHeaderRowCount(1);
        format.setTopMargin(4);
        format.setBottomMargin(8);
        table->setFormat(format);
        // With collapsed borders the lines between cells come from the cells themselves.
        for (int row = 0; row < table->rows(); ++row)
            for (int column = 0; column < table->columns(); ++column) {
                QTextTableCell cell = table->cellAt(row, column);
                QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
                cellFormat.setBorder(0.5);
                cellFormat.setBorderBrush(QColor(0x80, 0x80, 0x80));
                cellFormat.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
                if (row == 0)
                    cellFormat.setBackground(QColor(0xE4, 0xE8, 0xF2));
                cell.setFormat(cellFormat);
            }
    }
}

// Loads every image from the Markdown file's folder and narrows the wide ones to the text
// width. A missing picture fails the run: a guide with holes must not ship.
void PlaceImages(QTextDocument& Document, const QDir& Folder, double MaxWidth)
{
    // A stretch of image characters with one format. Qt joins neighbours of equal format into one
    // fragment, so Length can exceed 1.
    struct TImageRun {
        int Position;
        int Length;
        QTextImageFormat Format;
    };
    // The runs are gathered before any is changed, since reformatting alters the fragments being
    // iterated. Their positions stay right because setCharFormat neither adds nor removes
    // characters.
    std::vector<TImageRun> runs;
    for (QTextBlock block = Document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isImageFormat())
                runs.push_back({fragment.position(), fragment.length(), fragment.charFormat().toImageFormat()});
        }
    QTextCursor cursor(&Document);
    for (TImageRun& run : runs) {
        const QString name = run.Format.name();
        const QUrl url(name);
        // An absolute path passes through absoluteFilePath unchanged. A web address is not
        // fetched: it is looked up as a file name in the folder and ends in the error below.
        const QString path = url.isLocalFile() ? url.toLocalFile() : Folder.absoluteFilePath(name);
        QImage image(path);
        if (image.isNull())
            throw TRenderError(QStringLiteral("Не удалось загрузить рисунок %1 (%2)").arg(name, path));
        Document.addResource(QTextDocument::ImageResource, url, image);
        // Pictures are never enlarged. With MaxWidth 640, one of 1280 by 800 gets scale 0.5 and
        // becomes 640 by 400; one 300 wide keeps its size.
        const double scale = std::min(1.0, MaxWidth / image.width());
        run.Format.setWidth(image.width() * scale);
        run.Format.setHeight(image.height() * scale);
        cursor.setPosition(run.Position);
        cursor.setPosition(run.Position + run.Length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(run.Format);
    }
}

}  // namespace

int RenderMarkdownToPdf(const TPdfJob& Job)
{
    const QFileInfo input(Job.Input);
    const QString text = ReadUtf8(Job.Input);
    const QFont font = BodyFont(Job);

    // Writes go to a temporary file, which is discarded if an exception leaves before the commit.
    QSaveFile output(Job.Output);
    if (!output.open(QIODevice::WriteOnly))
        throw TRenderError(QStringLiteral("Не удалось создать %1: %2").arg(Job.Output, output.errorString()));

    QPdfWriter writer(&output);
    writer.setPageSize(QPageSize(QPageSize::A4));
    const double margin = Job.MarginMillimetres;
    // The left margin is 4 mm wider than the others: with the default 18, the text is 210 - 22 -
    // 18 = 170 mm wide.
    writer.setPageMargins(QMarginsF(margin + 4, margin, margin, margin), QPageLayout::Millimeter);
    writer.setResolution(PdfDpi);
    writer.setTitle(Job.Title.isEmpty() ? input.completeBaseName() : Job.Title);
    writer.setCreator(QStringLiteral("kivmkpdf"));

    QTextDocument document;
    document.setDefaultFont(font);
    document.setMarkdown(text, QTextDocument::MarkdownDialectGitHub);
    // Point sizes are now resolved at the writer's 300 dpi, so 10.5 pt comes to 10.5 / 72 * 300 =
    // 43.75 pixels, the same unit as the page body.
    document.documentLayout()->setPaintDevice(&writer);

    // Page body in PDF pixels; the footer with the page number sits below it.
    const QRect area = writer.pageLayout().paintRectPixels(writer.resolution());
    QFont footerFont(Job.FontFamily);
    footerFont.setPointSizeF(8);
    const int footer = QFontMetrics(footerFont, &writer).height() * 2;
    const QSizeF body(area.width(), area.height() - footer);

    StyleBlocks(document);
    StyleTables(document);
    // The width limit goes from PDF pixels to layout pixels: a body 2000 wide allows pictures of
    // 2000 * 96 / 300 = 640.
    PlaceImages(document, input.absoluteDir(), body.width() * LayoutDpi / PdfDpi);
    document.setPageSize(body);

    QPainter painter;
    if (!painter.begin(&writer))
        throw TRenderError(QStringLiteral("Не удалось начать PDF %1").arg(Job.Output));
    const int pages = document.pageCount();
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        const QRectF view(0, page * body.height(), body.width(), body.height());
        painter.save();
        // The layout is one tall column cut into slices of the body's height. With a height of
        // 3000, page index 2 shows 6000 to 9000, moved up by 6000. The clip is set after the
        // shift, so it is in document coordinates.
        painter.translate(0, -view.top());
        painter.setClipRect(view);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = view;
        document.documentLayout()->draw(&painter, context);
        // Back to page coordinates; otherwise the footer would be shifted and clipped away.
        painter.restore();

        painter.setFont(footerFont);
        painter.setPen(QColor(0x70, 0x70, 0x70));
        painter.drawText(QRectF(0, body.height(), body.width(), footer), Qt::AlignRight | Qt::AlignBottom,
                         QStringLiteral("%1 / %2").arg(page + 1).arg(pages));
    }
    // Ending the painter completes the PDF data in output, so it has to come before the commit.
    if (!painter.end())
        throw TRenderError(QStringLiteral("Не удалось завершить PDF %1").arg(Job.Output));
    if (!output.commit())
        throw TRenderError(QStringLiteral("Не удалось записать %1: %2").arg(Job.Output, output.errorString()));
    return pages;
}

}  // namespace kiv
