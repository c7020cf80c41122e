-- Версия 21: версия формата данных организаций

alter table persons add column xml_version int not null default(1);;
