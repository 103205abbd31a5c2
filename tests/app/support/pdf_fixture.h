#pragma once

#include <QByteArray>

// A one-page PDF with one line of text, enough for the backend's resume reader.
QByteArray onePagePdf(const QByteArray& line);
