/*
 * Keeps the pointers between a result set, its source and the links in step: whoever is re-pointed
 * or destroyed leaves the old partner before the new one is joined.
 */
#include "datasource.h"

TDataSource::~TDataSource() {
    if (dataSet_) dataSet_->removeSource(this);
    for (TDataLink* l : links_)
        l->dataSource_ = nullptr;
}

void TDataSource::setDataSet(TClientDataSet* dataSet) {
    if (dataSet == dataSet_) return;
    if (dataSet_) dataSet_->removeSource(this);
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->addSource(this);
    // Sent once both registrations are switched, so a link that re-reads everything already sees
    // the new result set, or none.
    notify([](TDataLink* l) { l->activeChanged(); });
}

bool TDataSource::Edit() {
    if (!dataSet_) return false;
    if (autoEdit_ && dataSet_->State() == dsBrowse && dataSet_->CanModify()) dataSet_->Edit();
    return dataSet_->State() == dsEdit || dataSet_->State() == dsInsert;
}

TDataLink::~TDataLink() {
    if (dataSource_) std::erase(dataSource_->links_, this);
}

void TDataLink::setDataSource(TDataSource* source) {
    if (source == dataSource_) return;
    if (dataSource_) std::erase(dataSource_->links_, this);
    dataSource_ = source;
    if (dataSource_) dataSource_->links_.push_back(this);
    activeChanged();
}
