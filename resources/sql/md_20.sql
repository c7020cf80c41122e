-- Версия 20: даты чеков, версия формата накладных

update bills set cr_date = strftime('%Y-%m-%dT%H:%M:%f', cr_date, '+2000 years') where strftime('%s', cr_date) - strftime('%s', '2000-01-01 01:00:00') < 0;;
alter table docs add column xml_version int not null default(1);;
