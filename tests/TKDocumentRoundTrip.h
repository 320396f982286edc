// Saves a composition as the application does and reads the file back into another document.
#pragma once

#include "Document/Document.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>

// Use as ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, path, reread)).
inline void saveAndReadBack(std::shared_ptr<TKComposition> composition, const QString& path, Document& reread)
{
    {
        Document document;
        document.setComposition(std::move(composition));
        QString reason;
        ASSERT_TRUE(document.saveToPath(path, Document::SaveOperation::saveTo, &reason)) << reason.toStdString();
    }
    QString reason;
    ASSERT_TRUE(reread.readFromFile(path, &reason)) << reason.toStdString();
}
