-- Версия 8: состояние документов в УТМ

alter table docs add column utm_url text not null default('');;
alter table docs add column utm_state integer not null default 0;;
alter table docs add column utm_state_date datetime default null;;
alter table acts add column utm_url text not null default('');;
alter table acts add column utm_state integer not null default 0;;
alter table acts add column utm_state_date datetime default null;;
alter table doc_tickets add column utm_url text not null default('');;
alter table doc_tickets add column utm_state integer not null default 0;;
alter table doc_tickets add column utm_state_date datetime default null;;
alter table act_tickets add column utm_url text not null default('');;
alter table act_tickets add column utm_state integer not null default 0;;
alter table act_tickets add column utm_state_date datetime default null;;
alter table docs add column utm_formb_url text not null default('');;
alter table products add column ean text not null default('');;
