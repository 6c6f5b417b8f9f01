#pragma once

// What the AI screens' headers name of the provider container and the kit's lists.

namespace veltra::providers {
class ProviderContainer;
class ProviderSubscription;
} // namespace veltra::providers

namespace veltra::presentation {
class DataList;
class KitTableModel;
} // namespace veltra::presentation
