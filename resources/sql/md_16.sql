-- Версия 16: остатки торгового зала

alter table store add column store_kind integer not null default 0;;
insert into act_types (id, name) values(6, 'Постановка на баланс в торговом зале');;
insert into act_types (id, name) values(7, 'Списание из торгового зала');;
insert into act_types (id, name) values(8, 'Передача в торговый зал');;
insert into act_types (id, name) values(9, 'Возврат из торгового зала');;
