#pragma once

#include "services/api_errors.h"

// The scout's own failures read "<class name>: <message>".
class JSearchException : public AppException {
public:
    using AppException::AppException;
    QString displayText() const override { return QStringLiteral("JSearchException: ") + message(); }
};

class AdzunaException : public AppException {
public:
    using AppException::AppException;
    QString displayText() const override { return QStringLiteral("AdzunaException: ") + message(); }
};

class ScoringException : public AppException {
public:
    using AppException::AppException;
    QString displayText() const override { return QStringLiteral("ScoringException: ") + message(); }
};

// The candidate setting file is missing or unusable; the message names the file and the fix.
class CandidateSettingException : public AppException {
public:
    using AppException::AppException;
    QString displayText() const override { return QStringLiteral("CandidateSettingException: ") + message(); }
};
