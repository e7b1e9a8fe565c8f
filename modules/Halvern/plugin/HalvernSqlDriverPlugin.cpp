// The Qt SQL plugin "QTDENGINE": QSqlDatabase::addDatabase("QTDENGINE") makes a HalvernSqlDriver.
#include "HalvernSqlDriver.h"

#include <QtSql/QSqlDriverPlugin>

// Gives a new HalvernSqlDriver for the exact, case-sensitive key QTDENGINE and null for any other
// key; the caller takes over the driver.
class HalvernSqlDriverPlugin : public QSqlDriverPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QSqlDriverFactoryInterface_iid FILE "qsqltdengine.json")

public:
    QSqlDriver *create(const QString &key) override
    {
        return key == QLatin1String("QTDENGINE") ? new HalvernSqlDriver : nullptr;
    }
};

#include "HalvernSqlDriverPlugin.moc"
